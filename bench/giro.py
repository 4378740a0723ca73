#!/usr/bin/env python3
"""Il costo di un giro del programma Linux, fianco a fianco col pavimento della sua richiesta.

Il programma delle prove (l'endpoint d'uso sul finto in TLS in loopback) gira in una HOME
temporanea; ogni giro lo fa partire subito il file credenziali riscritto come lo riscrive Claude
Code (un file accanto, poi un rename sopra, con un token nuovo). Misura la CPU del programma
intero per giro (utime+stime da /proc/<pid>/stat, divise per i giri del suo registro), la stessa
GET fatta da banco-richiesta, le chiamate al sistema di 10 giri sotto strace e la memoria
residente dopo 300 giri. Non è una prova: stampa cifre, non fallisce per una cifra.

Uso: giro.py --programma EXE --finto EXE --certificati DIR --richiesta EXE [--giri N]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from comune import CORPO_OK, avvia_finto_endpoint, scrivi_risposta  # noqa: E402

PORTA_ENDPOINT = 18787
RIGA_DEL_GIRO = ", prossimo giro fra "
TICK = os.sysconf("SC_CLK_TCK")


def scrivi_eseguibile(percorso, testo):
    with open(percorso, "w") as f:
        f.write(testo)
    os.chmod(percorso, 0o755)


class Banco:
    def __init__(self, arg, cartella):
        self.arg = arg
        self.casa = os.path.join(cartella, "casa")
        self.claude = os.path.join(self.casa, ".claude")
        runtime = os.path.join(cartella, "run")
        finti = os.path.join(cartella, "finti")
        for d in (self.claude, runtime, finti):
            os.makedirs(d, mode=0o700)
        scrivi_eseguibile(os.path.join(finti, "claude"), '#!/bin/sh\necho "2.1.14 (Claude Code)"\n')
        scrivi_eseguibile(os.path.join(finti, "systemctl"), "#!/bin/sh\nexit 1\n")
        self.token = 0
        self.credenziali()
        risposta = os.path.join(cartella, "risposta.txt")
        scrivi_risposta(risposta, 200, CORPO_OK)
        self.finto = avvia_finto_endpoint(arg.finto, PORTA_ENDPOINT, risposta,
                                          os.path.join(cartella, "richieste.txt"),
                                          arg.certificati, cartella, subprocess.DEVNULL, riusa=True)
        self.registro = os.path.join(cartella, "registro.txt")
        env = {"HOME": self.casa, "XDG_RUNTIME_DIR": runtime, "PATH": finti + ":/usr/bin:/bin",
               "LANG": "C.UTF-8"}
        with open(self.registro, "w") as errori:
            self.p = subprocess.Popen([arg.programma], env=env, cwd=cartella,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=errori)
        self.storico = os.path.join(self.casa, ".local", "state", "ticchetto", "storico.jsonl")
        self.aspetta_giri(1, 30)

    def credenziali(self):
        self.token += 1
        provvisorio = os.path.join(self.claude, ".credentials.json.tmp")
        with open(provvisorio, "w") as f:
            f.write('{"claudeAiOauth":{"accessToken":"sk-ant-oat01-banco-%d","expiresAt":1}}'
                    % self.token)
        os.replace(provvisorio, os.path.join(self.claude, ".credentials.json"))

    def giri(self):
        with open(self.registro, encoding="utf-8", errors="replace") as f:
            return sum(RIGA_DEL_GIRO in r for r in f)

    def aspetta_giri(self, quanti, entro=10):
        fine = time.monotonic() + entro
        while self.giri() < quanti:
            if time.monotonic() > fine or self.p.poll() is not None:
                raise SystemExit(f"il programma non arriva a {quanti} giri:\n"
                                 + open(self.registro).read()[-2000:])
            time.sleep(0.002)

    def fai_giri(self, n):
        for _ in range(n):
            prima = self.giri()
            self.credenziali()
            self.aspetta_giri(prima + 1)

    def cpu_ms(self):
        with open(f"/proc/{self.p.pid}/stat") as f:
            campi = f.read().rsplit(")", 1)[1].split()
        return (int(campi[11]) + int(campi[12])) * 1000 / TICK

    def residente_kb(self):
        with open(f"/proc/{self.p.pid}/status") as f:
            for riga in f:
                if riga.startswith("VmRSS:"):
                    return int(riga.split()[1])
        return 0

    def chiudi(self):
        for p in (self.p, self.finto):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def sotto_strace(banco, giri, uscita):
    """Chiamate al sistema del programma per `giri` giri: totale, flush, scritture dello storico."""
    strace = subprocess.Popen(["strace", "-f", "-y", "-C", "-o", uscita, "-p", str(banco.p.pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(1)  # l'aggancio a tutti i fili
    prima = banco.giri()
    banco.fai_giri(giri)
    visti = banco.giri() - prima
    time.sleep(0.2)
    strace.send_signal(signal.SIGINT)
    strace.wait(10)
    flush = scritture = totale = 0
    with open(uscita, errors="replace") as f:
        for riga in f:
            if re.search(r"\b(fsync|fdatasync|sync_file_range|syncfs)\(", riga):
                flush += 1
            if re.search(r"\b(write|writev|pwrite64)\(\d+<[^>]*storico\.jsonl", riga):
                scritture += 1
            # La riga del totale di -c: % tempo, secondi, µs per chiamata, chiamate, errori.
            campi = riga.split()
            if campi and campi[-1] == "total" and campi[0] == "100.00":
                totale = int(campi[3])
    return visti, totale, flush, scritture


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--programma", required=True)
    a.add_argument("--finto", required=True)
    a.add_argument("--certificati", required=True)
    a.add_argument("--richiesta", required=True)
    a.add_argument("--giri", type=int, default=50)
    arg = a.parse_args()
    cartella = tempfile.mkdtemp(prefix="ticchetto-giro.")
    banco = None
    try:
        banco = Banco(arg, cartella)
        banco.fai_giri(5)  # l'avvio e i primi giri non contano
        giri0, cpu0 = banco.giri(), banco.cpu_ms()
        inizio = time.monotonic()
        banco.fai_giri(arg.giri)
        durata = time.monotonic() - inizio
        giri = banco.giri() - giri0
        cpu_giro = (banco.cpu_ms() - cpu0) / giri

        url = f"https://localhost:{PORTA_ENDPOINT}/api/oauth/usage"
        uscita = subprocess.run([arg.richiesta, "--url", url, "--autorita",
                                 os.path.join(arg.certificati, "autorita.pem"),
                                 "--volte", str(arg.giri)],
                                capture_output=True, text=True, check=True).stdout
        pavimento = float(uscita.split()[1])

        visti, totale, flush, scritture = sotto_strace(banco, 10, os.path.join(cartella, "strace"))
        rimasti = 300 - banco.giri()
        if rimasti > 0:
            banco.fai_giri(rimasti)
        residente = banco.residente_kb()

        print(f"{'giro del programma':<44} {cpu_giro:8.2f} ms di CPU"
              f" ({giri} giri in {durata:.1f} s)")
        print(f"{'pavimento (libcurl, un handle, TLS nuovo)':<44} {pavimento:8.2f} ms di CPU"
              f" per GET ({arg.giri} GET)")
        print(f"{'rapporto':<44} {cpu_giro / pavimento:8.2f}")
        print(f"{'chiamate al sistema per giro (strace)':<44} {totale / max(visti, 1):8.1f}"
              f" ({visti} giri)")
        print(f"{'fsync/fdatasync per giro':<44} {flush / max(visti, 1):8.1f}")
        print(f"{'scritture dello storico per giro':<44} {scritture / max(visti, 1):8.1f}")
        print(f"{'memoria residente dopo %d giri' % banco.giri():<44} {residente / 1024:8.1f} MB")
    finally:
        if banco:
            banco.chiudi()
        shutil.rmtree(cartella, ignore_errors=True)


if __name__ == "__main__":
    main()
