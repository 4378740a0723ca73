#!/usr/bin/env python3
"""La cartella di stato del programma Linux intero: nulla di quel che vi si trova lo ferma.

Collegamenti al posto dello storico o del suo file nuovo, uno storico lungo scritto a rovescio
con punti dal futuro e troppo vecchi, un disco pieno (un tmpfs piccolo montato sulla cartella,
da root in uno spazio di montaggio suo). Le scene sono quelle di linux.py.

Uso: cartella.py --cartella DIR --porta-endpoint N --programma EXE --finto-endpoint EXE
                 --certificati DIR --versione X.Y.Z SCENARIO
"""

import ctypes
import errno
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from comune import (  # noqa: E402
    argomenti_del_pilota,
    aspetta, aspetta_stato, chiedi, esegui, nota, righe_del_file, storico, verifica)
from linux import SALTA, Scena  # noqa: E402

CLONE_NEWNS = 0x00020000


def cartella_di_stato(s):
    return os.path.join(s.casa, ".local", "state", "ticchetto")


def riga(ora, cinque, sette):
    return json.dumps({"ora": ora, "percento": {"five_hour": cinque, "seven_day": sette}},
                      separators=(",", ":")) + "\n"


def leggi(percorso):
    with open(percorso, "rb") as f:
        return f.read()


def scrivi(percorso, testo):
    with open(percorso, "w") as f:
        f.write(testo)


def punti_del_file(file):
    return [json.loads(r) for r in righe_del_file(file) if r]


def scenario_collegamenti(arg):
    """Un storico.jsonl.nuovo che è un collegamento a un file, poi uno storico.jsonl che lo è:
    ciascuno si rinomina .guasto con una riga nel registro, il file a cui punta resta intatto, e
    lo storico continua in un file vero nella cartella."""
    with Scena(arg, "collegamenti", grafica=False) as s:
        cartella = cartella_di_stato(s)
        file = os.path.join(cartella, "storico.jsonl")
        nuovo = file + ".nuovo"
        os.makedirs(cartella, mode=0o700)
        altrove = os.path.join(s.cartella, "altrove.txt")
        bersaglio = "di qualcun altro\n"
        scrivi(altrove, bersaglio)
        os.symlink(altrove, nuovo)
        # Due ore di giri di ieri, uno al secondo: la compattazione ne toglie quasi tutti e
        # l'avvio riscrive il file, passando per il file nuovo.
        adesso = int(time.time())
        scrivi(file, "".join(riga(adesso - 86400 + k, 1, 2) for k in range(7200)))
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        s.aspetta_riga(p, f"storico: {nuovo} non si legge (è un collegamento): messo da parte "
                          f"come {nuovo}.guasto, ne comincio uno nuovo")
        verifica(leggi(altrove) == bersaglio.encode(), "il file del collegamento è cambiato")
        verifica(os.readlink(nuovo + ".guasto") == altrove, "il collegamento non è da parte")
        verifica(not os.path.lexists(nuovo), "il file nuovo è rimasto")
        verifica(not os.path.islink(file), "lo storico è diventato un collegamento")
        righe = punti_del_file(file)
        verifica(0 < len(righe) < 100, f"lo storico non è stato riscritto: {len(righe)} righe")
        nota(f"storico.jsonl.nuovo collegato: messo da parte, {len(righe)} righe riscritte")
        s.ferma(p, signal.SIGTERM, "SIGTERM")

        # Lo storico stesso un collegamento a un file con righe buone: non si legge né si scrive.
        altro = os.path.join(s.cartella, "altro-storico.jsonl")
        suo = riga(adesso - 60, 7, 7)
        scrivi(altro, suo)
        os.remove(file)
        os.symlink(altro, file)
        p = s.avvia()
        s.aspetta_servizio()
        s.aspetta_riga(p, f"storico: {file} non si legge (è un collegamento): messo da parte "
                          f"come {file}.guasto, ne comincio uno nuovo")
        verifica(storico() == [], f"il collegamento si è letto: {storico()}")
        s.apri_cancello()
        aspetta_stato("ok", 30)
        aspetta("un punto in /storico.json", lambda: storico(), 10)
        aspetta("la riga del giro nel file", lambda: punti_del_file(file), 10)
        verifica(leggi(altro) == suo.encode(), "il file del collegamento è cambiato")
        verifica(os.readlink(file + ".guasto") == altro, "il collegamento non è da parte")
        verifica(not os.path.islink(file) and len(punti_del_file(file)) == 1,
                 f"storico: {righe_del_file(file)}")
        nota("storico.jsonl collegato: messo da parte, il giro nel file nuovo")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def scenario_rovescio(arg):
    """55.000 righe buone dal giro più recente al più vecchio (3,5 MB), con un punto tre giorni
    avanti e uno di nove giorni fa: /storico.json risponde entro 1 s dall'avvio, in ordine, senza
    l'uno né l'altro; il file riscritto è in ordine e non li ha."""
    with Scena(arg, "rovescio", grafica=False) as s:
        cartella = cartella_di_stato(s)
        file = os.path.join(cartella, "storico.jsonl")
        os.makedirs(cartella, mode=0o700)
        adesso = int(time.time())
        righe = [riga(adesso - 60 - 10 * k, 38, 12) for k in range(55000)]
        righe.insert(100, riga(adesso + 3 * 86400, 99, 99))
        righe.insert(200, riga(adesso - 9 * 86400, 98, 98))
        scrivi(file, "".join(righe))
        nota(f"storico a rovescio: {len(righe)} righe, {os.path.getsize(file)} byte")
        # Il cancello resta chiuso: nessun giro, /storico.json è la storia letta.
        s.avvia_endpoint()
        s.avvia()

        def storico_se_200():
            stato, _, corpo = chiedi("GET", "/storico.json", timeout=2)
            return corpo if stato == 200 else None

        corpo = aspetta("primo 200 su /storico.json", storico_se_200, 10, 0.01)
        dopo = time.monotonic() - s.avviato
        nota(f"prima risposta di /storico.json {dopo * 1000:.0f} ms dopo l'avvio")
        verifica(dopo < 1, f"/storico.json dopo {dopo:.2f} s")
        punti = json.loads(corpo)["punti"]
        verifica(punti and all(p["five_hour"] == 38 for p in punti),
                 f"/storico.json serve un punto dal futuro o troppo vecchio: "
                 f"{[p for p in punti if p['five_hour'] != 38]}")
        # Sei ore intere a un punto ogni 10 s, e prima uno per quarto d'ora.
        verifica(2100 <= len(punti) <= 2160 + 8 * 96 + 2, f"{len(punti)} punti")
        nel_file = [r["ora"] for r in punti_del_file(file)]
        verifica(nel_file == sorted(nel_file) and len(nel_file) == len(punti),
                 f"il file riscritto: {len(nel_file)} righe")
        verifica(max(nel_file) == adesso - 60 and min(nel_file) > adesso - 8 * 86400 - 1,
                 f"il file riscritto va da {min(nel_file)} a {max(nel_file)}")
        nota(f"{len(punti)} punti serviti, nessuno dal futuro o di più di 8 giorni")


def monta_tmpfs(cartella, dimensione):
    """Un tmpfs di `dimensione` su `cartella`, visibile solo a questo processo e ai suoi figli."""
    libc = ctypes.CDLL(None, use_errno=True)
    verifica(libc.unshare(CLONE_NEWNS) == 0, f"unshare: errno {ctypes.get_errno()}")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={dimensione},mode=0700", "tmpfs",
                    cartella], check=True)


def riempi(cartella):
    """Un file che prende tutto lo spazio che resta; il suo percorso."""
    riempitivo = os.path.join(cartella, "riempitivo")
    with open(riempitivo, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 512)
        except OSError as e:
            verifica(e.errno == errno.ENOSPC, f"riempiendo: {e}")
    return riempitivo


def scenario_disco_pieno(arg):
    """Lo storico su un tmpfs pieno, con lo spazio per mezza riga: il giro non lascia nel file
    nessun pezzo della sua riga (il file resta byte per byte com'era), il punto resta servito
    dalla memoria, e liberato lo spazio il giro dopo porta al file anche quello, in ordine."""
    if os.geteuid() != 0:
        nota("serve root per montare un tmpfs: salto")
        sys.exit(SALTA)
    with Scena(arg, "disco_pieno", grafica=False) as s:
        cartella = cartella_di_stato(s)
        file = os.path.join(cartella, "storico.jsonl")
        os.makedirs(cartella, mode=0o700)
        monta_tmpfs(cartella, "64k")
        # Il file finisce 30 byte prima della fine della sua pagina: la riga del giro ne comincia
        # un pezzo lì, e il resto chiederebbe una pagina che non c'è.
        adesso = int(time.time())
        testo = "".join(riga(adesso - 3600 + 60 * k, 38, 12) for k in range(50))
        testo += "\n" * (4096 - 30 - len(testo))
        scrivi(file, testo)
        riempitivo = riempi(cartella)
        verifica(os.statvfs(cartella).f_bavail == 0, "il tmpfs non è pieno")
        prima = leggi(file)
        s.avvia_endpoint()
        s.apri_cancello()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta_stato("ok", 30)
        guasto = f"storico: non riesco a scrivere in {file} ("
        aspetta("il guasto del disco nel registro",
                lambda: any(r.startswith(guasto) for r in s.registro(p)), 30)
        verifica(leggi(file) == prima, f"il file è cambiato: {leggi(file)[len(prima):]!r} in più")
        verifica(not os.path.exists(file + ".nuovo"), "la riscrittura ha lasciato il file nuovo")
        verifica(len(storico()) == 51, f"/storico.json: {len(storico())} punti")
        nota("disco pieno: il file è rimasto com'era, il punto è in memoria")

        os.remove(riempitivo)
        aspetta("il giro dopo in /storico.json", lambda: len(storico()) == 52, 75, 0.5)
        righe = aspetta("le due righe dei giri nel file", lambda: (
            lambda r: r if len(r) == 52 else None)(punti_del_file(file)), 10)
        ore = [r["ora"] for r in righe]
        verifica(ore == sorted(ore) and ore[-2] > adesso - 60 and ore[-1] - ore[-2] >= 50,
                 f"le ore nel file: {ore[-3:]}")
        verifica(leggi(file).endswith(b"}\n"), "il file non finisce con una riga intera")
        nota("spazio liberato: i due punti nel file, in ordine")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


SCENARI = {
    "collegamenti": scenario_collegamenti,
    "rovescio": scenario_rovescio,
    "disco_pieno": scenario_disco_pieno,
}


def main():
    p = argomenti_del_pilota(__doc__.splitlines()[0])
    p.add_argument("scenario", choices=list(SCENARI))
    arg = p.parse_args()
    return esegui(lambda: SCENARI[arg.scenario](arg), arg.scenario)


if __name__ == "__main__":
    sys.exit(main())
