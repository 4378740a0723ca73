#!/usr/bin/env python3
"""Il programma Linux intero: il vero ticchetto avviato come lo avvierebbe l'utente.

Ogni scenario ha una cartella sua con una HOME, una XDG_RUNTIME_DIR e il file credenziali di
prova, e la copia del programma in una cartella con un blank (la disinstallazione cancella
quella, non la build). Una cartella in testa al PATH tiene un finto `claude` (che risponde solo
quando la prova apre il cancello), un finto `xdg-open` che annota l'URL e un finto `systemctl`
che annota i comandi e dice se il gestore dell'utente c'è. Il programma è costruito con l'endpoint
d'uso sul finto in TLS in loopback e si fida solo dell'autorità di prova; un processo il cui
comando dice "claude" fa da Claude Code al lavoro, e la sonda lo trova in /proc.

Uso: linux.py --cartella DIR --porta-endpoint N --programma EXE --finto-endpoint EXE
              --certificati DIR [--chromium EXE] --versione X.Y.Z SCENARIO
"""

import ctypes
import html
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from comune import (  # noqa: E402
    argomenti_del_pilota,
    CORPO_LIMITI, CORPO_OK, DOCUMENTO_AVVIO, LIMITI_AVVIO, ORA_LOCALE,
    controlla_limiti_della_risposta, controlla_metriche, controlla_schede_dei_limiti, limiti,
    PAGINA_STATO, PORTA,
    RICHIESTA_USO, aspetta, aspetta_fine, storico,
    aspetta_porta_legabile, aspetta_primo_200, aspetta_stato, avvia_finto_endpoint, chiedi,
    controlla_diagnostica_iniziale, controlla_numeri, diagnostica, disinstalla, esegui, nota,
    porta_libera, prossimo_tentativo_atteso, righe_del_file, scrivi_risposta,
    semaforo_della_pagina, uso, verifica)

TOKEN = "sk-ant-oat01-prova-da-capo-a-fondo-segreto"
CARTELLA_PROGRAMMA = "Programmi di prova"
SALTA = 77  # lo scenario non si può fare qui (CTest lo conta come saltato)

# Il finto Claude Code: aspetta il file "via" accanto a sé, così la prova vede di sicuro lo
# stato "avvio" prima del primo giro (la sonda della versione aspetta fino a 10 s).
CLAUDE = """#!/bin/sh
while [ ! -e "$(dirname "$0")/via" ]; do sleep 0.1; done
echo "2.1.14 (Claude Code)"
"""
XDG_OPEN = """#!/bin/sh
echo "$1" >> "$(dirname "$0")/browser-aperti.txt"
"""
# Il gestore dell'utente c'è se esiste il file "systemd" accanto allo script.
SYSTEMCTL = """#!/bin/sh
echo "$*" >> "$(dirname "$0")/systemctl.txt"
[ -e "$(dirname "$0")/systemd" ]
"""


def scrivi_eseguibile(percorso, testo):
    with open(percorso, "w") as f:
        f.write(testo)
    os.chmod(percorso, 0o755)


class Scena:
    def __init__(self, arg, nome, grafica=True, systemd=False):
        self.arg = arg
        self.cartella = os.path.join(arg.cartella, nome)
        # Una cartella del programma lasciata non scrivibile da un giro di prima si cancella lo
        # stesso.
        for radice, cartelle, _ in os.walk(self.cartella):
            for c in cartelle:
                os.chmod(os.path.join(radice, c), 0o700)
        shutil.rmtree(self.cartella, ignore_errors=True)
        os.makedirs(self.cartella)
        self.casa = os.path.join(self.cartella, "casa")
        self.runtime = os.path.join(self.cartella, "run")
        self.finti = os.path.join(self.cartella, "finti")
        for d in (os.path.join(self.casa, ".claude"), self.runtime, self.finti):
            os.makedirs(d, mode=0o700)
        with open(os.path.join(self.casa, ".claude", ".credentials.json"), "w") as f:
            f.write('{"claudeAiOauth":{"accessToken":"%s","expiresAt":1}}' % TOKEN)
        scrivi_eseguibile(os.path.join(self.finti, "claude"), CLAUDE)
        scrivi_eseguibile(os.path.join(self.finti, "xdg-open"), XDG_OPEN)
        scrivi_eseguibile(os.path.join(self.finti, "systemctl"), SYSTEMCTL)
        if systemd:
            open(os.path.join(self.finti, "systemd"), "w").close()
        cartella_programma = os.path.join(self.cartella, CARTELLA_PROGRAMMA)
        os.makedirs(cartella_programma)
        self.programma = os.path.join(cartella_programma, "ticchetto")
        shutil.copy2(arg.programma, self.programma)
        self.config = os.path.join(self.casa, ".config")
        self.risposta_file = os.path.join(self.cartella, "risposta.txt")
        self.richieste_file = os.path.join(self.cartella, "richieste.txt")
        self.rispondi(200, CORPO_OK)
        self.env = {
            "HOME": self.casa,
            "XDG_RUNTIME_DIR": self.runtime,
            "PATH": self.finti + ":/usr/bin:/bin",
            "LANG": "C.UTF-8",
        }
        # xdg-open è finto: basta che la variabile ci sia.
        if grafica:
            self.env["DISPLAY"] = ":99"
        # Le opzioni del sanitizzatore, se il programma ne ha uno.
        for nome in ("TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if nome in os.environ:
                self.env[nome] = os.environ[nome]
        self.processi = []
        self.errori = []

    def __enter__(self):
        return self

    def __exit__(self, tipo, valore, traccia):
        # Un finto claude ancora al cancello (la domanda di versione di un programma già finito)
        # finisce da sé: nessun processo resta dopo la scena.
        self.apri_cancello()
        for p in reversed(self.processi):
            if p.poll() is None:
                p.kill()
                p.wait()
        for e in self.errori:
            e.close()
            with open(e.name, encoding="utf-8", errors="replace") as f:
                testo = f.read()
            if tipo is not None and testo:
                print(f"--- {os.path.basename(e.name)}\n{testo}", flush=True)
        return False

    def rispondi(self, stato, corpo):
        scrivi_risposta(self.risposta_file, stato, corpo)

    def avvia_endpoint(self):
        finto = avvia_finto_endpoint(self.arg.finto_endpoint, self.arg.porta_endpoint,
                                     self.risposta_file, self.richieste_file,
                                     self.arg.certificati, self.cartella, subprocess.DEVNULL,
                                     riusa=True)
        self.processi.append(finto)

    def claude_al_lavoro(self):
        """Un processo il cui comando dice claude, come il node di Claude Code."""
        p = subprocess.Popen(["bash", "-c", 'exec -a "node /opt/claude/cli.js --resume" sleep 600'],
                             stdin=subprocess.DEVNULL)
        self.processi.append(p)

    def apri_cancello(self):
        open(os.path.join(self.finti, "via"), "w").close()

    def chiudi_cancello(self):
        os.remove(os.path.join(self.finti, "via"))

    def avvia(self, porta_presa=False, argomenti=(), involucro=()):
        """Il programma com'è (senza argomenti se non se ne danno), con l'errore standard in un
        file suo; `involucro` è il comando che lo lancia, se ce n'è uno."""
        if not porta_presa:
            verifica(porta_libera(PORTA), f"la porta {PORTA} è già presa prima dell'avvio")
            aspetta_porta_legabile(PORTA, ("::", "0.0.0.0"), riusa=True)
        errori = open(os.path.join(self.cartella, f"errori-{len(self.errori) + 1}.txt"), "w+")
        self.errori.append(errori)
        self.avviato = time.monotonic()
        p = subprocess.Popen([*involucro, self.programma, *argomenti], env=self.env,
                             cwd=self.cartella,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errori)
        p.errori = errori.name
        self.processi.append(p)
        return p

    def registro(self, p):
        with open(p.errori, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def aspetta_riga(self, p, riga, entro=30):
        return aspetta(f"la riga {riga!r} nel registro", lambda: riga in self.registro(p), entro)

    def aspetta_servizio(self, entro=30):
        return aspetta_primo_200(self.avviato, entro)

    def browser(self):
        return righe_del_file(os.path.join(self.finti, "browser-aperti.txt"))

    def systemctl(self):
        return righe_del_file(os.path.join(self.finti, "systemctl.txt"))

    def ferma(self, p, segnale, nome):
        p.send_signal(segnale)
        stato, _ = aspetta_fine(p, 10)
        verifica(stato == 0, f"dopo {nome}: stato d'uscita {stato}")
        verifica(f"fermato da {nome}" in self.registro(p), f"nessuna riga per {nome}")
        nota(f"{nome}: stato d'uscita 0")

    def senza_token(self, p):
        for nome in (p.errori, self.richieste_file):
            with open(nome, encoding="utf-8", errors="replace") as f:
                verifica(TOKEN not in f.read(), f"il token è scritto in {nome}")


def memoria_residente_kb(p):
    with open(f"/proc/{p.pid}/status") as f:
        for riga in f:
            if riga.startswith("VmRSS:"):
                return int(riga.split()[1])
    return -1


def voce_autostart_attesa(programma):
    return f'Exec="{programma}"'


# ---------------------------------------------------------------------------------------------
# Gli scenari.


def scenario_avvio(arg):
    """La partenza in una sessione grafica senza systemd per l'utente: la pagina si apre, il
    primo documento è quello d'avvio, la voce XDG punta al programma, il primo giro va in TLS sul
    finto e trova Claude Code al lavoro; la pagina in Chromium dice che va tutto bene; SIGTERM
    lo ferma con stato 0."""
    with Scena(arg, "avvio") as s:
        s.avvia_endpoint()
        s.claude_al_lavoro()
        nota(f"ticchetto: {os.path.getsize(arg.programma)} byte")
        p = s.avvia()
        secondi, primo = s.aspetta_servizio()
        nota(f"primo 200 su /uso.json dopo {secondi * 1000:.0f} ms dall'avvio")
        verifica(primo.decode() == DOCUMENTO_AVVIO, f"primo documento inatteso: {primo!r}")
        d = diagnostica()
        controlla_diagnostica_iniziale(d)
        aspetta("browser aperto", lambda: s.browser(), 10)
        verifica(s.browser() == [PAGINA_STATO], f"browser: {s.browser()}")
        voce = os.path.join(s.config, "autostart", "ticchetto.desktop")
        aspetta("voce d'avvio XDG scritta", lambda: os.path.exists(voce), 30)
        with open(voce) as f:
            testo = f.read()
        verifica(voce_autostart_attesa(s.programma) in testo.splitlines(), f"voce XDG: {testo!r}")
        verifica(not os.path.exists(os.path.join(s.config, "systemd")), "unità senza systemd")
        verifica(s.systemctl() == ["--user show-environment"], f"systemctl: {s.systemctl()}")
        time.sleep(1)
        nota(f"memoria residente a riposo prima del primo giro: {memoria_residente_kb(p)} KB")

        s.apri_cancello()
        uso = aspetta_stato("ok", 30)
        controlla_numeri(uso, lavorando=True)
        d = diagnostica()
        verifica(d["versione"] == "2.1.14", f"versione {d['versione']!r} invece di 2.1.14")
        verifica(d["prossimo_tentativo"] in prossimo_tentativo_atteso(60),
                 f"prossimo_tentativo {d['prossimo_tentativo']!r}")
        richieste = righe_del_file(s.richieste_file)
        verifica(richieste == [RICHIESTA_USO], f"richieste al finto endpoint: {richieste}")
        s.aspetta_riga(p, "ok, prossimo giro fra 60 s")
        verifica("servo la pagina di stato su http://localhost:8787 e i numeri per il gadget "
                 "su /uso.json" in s.registro(p), f"registro: {s.registro(p)}")
        titolo = semaforo_della_pagina(arg.chromium, s.cartella)
        verifica(titolo == "✅ Tutto ok", f"la pagina dice {titolo!r} invece di Tutto ok")
        time.sleep(2)
        nota(f"memoria residente a riposo dopo il primo giro: {memoria_residente_kb(p)} KB")
        nota(f"primo giro: {uso}; la pagina dice {titolo!r}")
        s.senza_token(p)
        s.ferma(p, signal.SIGTERM, "SIGTERM")
        verifica(os.path.exists(s.programma), "SIGTERM ha cancellato il programma")


def scenario_seconda_copia(arg):
    """Una seconda copia trova il blocco preso: apre la pagina della prima ed esce con 0, senza
    toccare l'avvio automatico; la prima serve ancora, e SIGINT la ferma con 0."""
    with Scena(arg, "seconda_copia") as s:
        s.avvia_endpoint()
        prima = s.avvia()
        s.aspetta_servizio()
        aspetta("browser aperto dalla prima", lambda: len(s.browser()) == 1, 10)
        voce = os.path.join(s.config, "autostart", "ticchetto.desktop")
        aspetta("voce d'avvio XDG scritta", lambda: os.path.exists(voce), 30)
        os.remove(voce)

        seconda = s.avvia(porta_presa=True)
        stato, fine = aspetta_fine(seconda, 15)
        nota(f"seconda copia finita in {fine - s.avviato:.2f} s con stato {stato}")
        verifica(stato == 0, f"seconda copia: stato d'uscita {stato}")
        verifica(s.registro(seconda) == [
            "un'altra copia del Ticchetto gira già: la sua pagina è http://localhost:8787"],
            f"registro della seconda: {s.registro(seconda)}")
        aspetta("browser aperto dalla seconda", lambda: len(s.browser()) >= 2, 10)
        verifica(s.browser() == [PAGINA_STATO, PAGINA_STATO], f"browser: {s.browser()}")
        verifica(not os.path.exists(voce), "la seconda copia ha scritto la voce XDG")
        verifica(prima.poll() is None, "la prima copia si è fermata")
        verifica(uso()["stato"] in ("avvio", "ok"), "la prima copia non serve più")
        s.ferma(prima, signal.SIGINT, "SIGINT")


def scenario_porta_occupata(arg):
    """La porta tenuta da un altro programma: il Ticchetto lo dice nel registro, non apre la
    pagina, gira lo stesso (il ciclo chiede al finto) e serve appena la porta si libera."""
    with Scena(arg, "porta_occupata") as s:
        s.avvia_endpoint()
        s.apri_cancello()
        occupante = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        occupante.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        occupante.bind(("::", PORTA))
        occupante.listen(8)
        try:
            p = s.avvia(porta_presa=True)
            riga = "Ticchetto: la porta 8787 non è ancora libera, riprovo ogni 2 secondi"
            aspetta("la riga della porta", lambda: any(r.startswith(riga + " (")
                                                       for r in s.registro(p)), 30)
            aspetta("il primo giro col finto", lambda: righe_del_file(s.richieste_file), 30)
            s.aspetta_riga(p, "ok, prossimo giro fra 60 s")
            verifica(p.poll() is None, "il programma è uscito con la porta presa")
            verifica(s.browser() == [], f"pagina aperta con la porta d'altri: {s.browser()}")
        finally:
            occupante.close()
        liberata = time.monotonic()
        s.avviato = liberata
        secondi, _ = s.aspetta_servizio(15)
        nota(f"porta liberata: il Ticchetto serve dopo {secondi:.2f} s")
        verifica(uso()["stato"] == "ok", "il giro fatto senza porta non si vede")
        aspetta("browser aperto dopo la porta", lambda: s.browser(), 10)
        verifica(s.browser() == [PAGINA_STATO], f"browser: {s.browser()}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def controlla_pagine_linux(programma):
    """La pagina di stato e la conferma del programma Linux: nessuna parola di Windows, il
    servizio, e il file vero che la disinstallazione cancella."""
    file_html = html.escape(programma)
    for percorso, attesi in (
            ("/", [f"Il suo file è {file_html}.", "ticchetto.service",
                   "systemctl --user restart ticchetto"]),
            ("/disinstalla", [f"<li>il file <b>{file_html}</b> viene <b>cancellato</b>.</li>"])):
        stato, _, corpo = chiedi("GET", percorso)
        testo = corpo.decode("utf-8", errors="replace")
        verifica(stato == 200, f"GET {percorso}: status {stato}")
        for vietata in ("ragnetto", ".exe", "Windows", "icona"):
            verifica(vietata not in testo, f"GET {percorso}: c'è {vietata!r}")
        for atteso in attesi:
            verifica(atteso in testo, f"GET {percorso}: manca {atteso!r}")


def scenario_disinstalla(arg):
    """Con systemd per l'utente e senza sessione grafica: l'unità si scrive e si abilita, la
    pagina non si apre; l'endpoint rifiuta la chiave e il registro lo dice senza il token; la
    disinstallazione dalla pagina toglie l'unità e il file del programma, risponde e finisce il
    processo con 0 circa due secondi dopo. La pagina di stato, la conferma e la pagina di
    riuscita parlano di Linux e nominano il file vero."""
    with Scena(arg, "disinstalla", grafica=False, systemd=True) as s:
        s.rispondi(401, '{"error":{"type":"authentication_error"}}')
        s.avvia_endpoint()
        s.apri_cancello()
        p = s.avvia()
        s.aspetta_servizio()
        unita = os.path.join(s.config, "systemd", "user", "ticchetto.service")
        aspetta("unità abilitata", lambda: "--user enable ticchetto.service" in s.systemctl(), 30)
        with open(unita) as f:
            testo = f.read()
        verifica(f'ExecStart="{s.programma}"' in testo.splitlines(), f"unità: {testo!r}")
        verifica(s.systemctl() == ["--user show-environment", "--user daemon-reload",
                                   "--user enable ticchetto.service"],
                 f"systemctl: {s.systemctl()}")
        aspetta_stato("chiave_scaduta", 30)
        s.aspetta_riga(p, "chiave_scaduta, prossimo giro fra 60 s: HTTP 401 dall'endpoint")

        controlla_pagine_linux(s.programma)
        # La cartella di stato nasce all'avvio, anche senza giri riusciti.
        stato = os.path.join(s.casa, ".local", "state", "ticchetto")
        verifica(os.path.isdir(stato), "nessuna cartella di stato")
        risposta, testa, corpo = disinstalla({"Host": "localhost:8787", "Origin": PAGINA_STATO})
        risposto = time.monotonic()
        verifica(risposta == 200, f"POST /disinstalla: status {risposta}, {corpo!r}")
        verifica("Ticchetto disinstallato" in corpo, f"pagina di riuscita inattesa: {corpo!r}")
        verifica(f"(il file {html.escape(s.programma)})" in corpo,
                 f"la pagina di riuscita non nomina il file: {corpo!r}")
        verifica(not os.path.exists(s.programma), "il file del programma c'è ancora")
        verifica(not os.path.exists(unita), "l'unità c'è ancora")
        verifica(not os.path.exists(stato), "la cartella di stato c'è ancora")
        verifica(os.path.isdir(os.path.dirname(stato)), "tolta anche ~/.local/state")
        verifica(s.systemctl()[3:] == ["--user disable ticchetto.service",
                                       "--user daemon-reload"],
                 f"systemctl: {s.systemctl()}")
        codice, finito = aspetta_fine(p, 20)
        nota(f"processo finito {finito - risposto:.2f} s dopo la risposta, stato {codice}")
        verifica(codice == 0, f"stato d'uscita {codice}")
        verifica(1.5 <= finito - risposto <= 6.0,
                 f"il processo è finito {finito - risposto:.2f} s dopo la risposta, non circa 2")
        verifica(s.browser() == [], f"pagina aperta senza sessione grafica: {s.browser()}")
        s.senza_token(p)


def scenario_storico(arg):
    """Lo storico continua da un avvio all'altro: all'avvio la cartella di stato nasce sotto
    ~/.local/state con i soli permessi dell'utente, il primo giro riuscito vi aggiunge una riga e
    /storico.json mostra il punto con l'ora nel formato di `aggiornato`; fermato e riavviato, il
    programma serve la storia di prima già prima del suo primo giro, e dopo il giro ha due punti.
    Un file che non si legge affatto si mette da parte come .guasto, con una riga nel registro,
    e lo storico ricomincia."""
    with Scena(arg, "storico", grafica=False) as s:
        cartella = os.path.join(s.casa, ".local", "state", "ticchetto")
        file = os.path.join(cartella, "storico.jsonl")
        s.avvia_endpoint()
        s.apri_cancello()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(os.stat(cartella).st_mode & 0o777 == 0o700,
                 f"cartella di stato con permessi {os.stat(cartella).st_mode & 0o777:o}")
        u = aspetta_stato("ok", 30)
        punti = aspetta("un punto in /storico.json", lambda: storico(), 10)
        verifica(len(punti) == 1, f"/storico.json: {punti}")
        verifica(punti[0]["five_hour"] == 38 and punti[0]["seven_day"] == 12,
                 f"/storico.json: {punti}")
        verifica(ORA_LOCALE.match(punti[0]["ora"]) and punti[0]["ora"][:16] == u["aggiornato"][:16],
                 f"ora {punti[0]['ora']!r}, aggiornato {u['aggiornato']!r}")
        verifica(len(righe_del_file(file)) == 1, f"storico: {righe_del_file(file)}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")

        # Il finto si ferma al cancello: il secondo avvio serve lo storico prima del suo giro.
        s.chiudi_cancello()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(uso()["stato"] == "avvio", "il secondo avvio ha già fatto un giro")
        verifica(storico() == punti, f"dopo il riavvio: {storico()} invece di {punti}")
        s.apri_cancello()
        aspetta("due punti in /storico.json", lambda: len(storico()) == 2, 30)
        verifica(storico()[0] == punti[0], f"il primo punto è cambiato: {storico()}")
        verifica(len(righe_del_file(file)) == 2, f"storico: {righe_del_file(file)}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")

        # Un file che non si legge: messo da parte, e si ricomincia.
        with open(file, "wb") as f:
            f.write(b"\x00\xff non JSON\n")
        p = s.avvia()
        s.aspetta_servizio()
        s.aspetta_riga(p, f"storico: {file} non si legge (nessuna riga si legge): messo da parte "
                          f"come {file}.guasto, ne comincio uno nuovo")
        verifica(storico() == [], f"dopo il file guasto: {storico()}")
        with open(file + ".guasto", "rb") as f:
            verifica(f.read() == b"\x00\xff non JSON\n", "il file messo da parte è cambiato")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def limite_core(p):
    """I due valori (corrente e massimo) del limite dei core dump del processo, come testi."""
    with open(f"/proc/{p.pid}/limits") as f:
        for riga in f:
            if riga.startswith("Max core file size"):
                return riga.split()[4:6]
    return None


def scenario_credenziali_fifo(arg):
    """Una FIFO senza scrittore al posto del file credenziali: il primo giro non resta appeso ma
    dà "errore" con la sua causa nel registro, la memoria resta piccola e il processo non fa core
    dump; il file vero rimesso al suo posto dà i numeri entro 5 s, senza aspettare i 60 s
    dell'attesa dopo un errore."""
    with Scena(arg, "credenziali_fifo", grafica=False) as s:
        credenziali = os.path.join(s.casa, ".claude", ".credentials.json")
        vero = credenziali + ".vero"
        os.rename(credenziali, vero)
        os.mkfifo(credenziali, 0o600)
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(limite_core(p) == ["0", "0"], f"limite dei core dump: {limite_core(p)}")

        s.apri_cancello()
        aperto = time.monotonic()
        aspetta_stato("errore", 15)
        nota(f'"errore" {time.monotonic() - aperto:.1f} s dopo la risposta della versione')
        s.aspetta_riga(p, f"errore, prossimo giro fra 60 s: lettura di {credenziali}: al suo "
                       "posto c'è una pipe, non un file: non la leggo", 5)
        d = diagnostica()
        verifica(d["prossimo_tentativo"] in prossimo_tentativo_atteso(60),
                 f"prossimo_tentativo {d['prossimo_tentativo']!r}")
        residente = memoria_residente_kb(p)
        nota(f"memoria residente col giro fallito: {residente} KB")
        verifica(0 < residente < 100_000, f"memoria residente {residente} KB")

        # Come lo rimette Claude Code: un rename sopra la FIFO.
        os.replace(vero, credenziali)
        rimesso = time.monotonic()
        u = aspetta_stato("ok", 5)
        nota(f"numeri {time.monotonic() - rimesso:.1f} s dopo il file rimesso")
        # L'attività dipende dai processi della macchina, non da questa scena.
        controlla_numeri(u, lavorando=u["lavorando"])
        richieste = righe_del_file(s.richieste_file)
        verifica(richieste == [RICHIESTA_USO], f"richieste al finto endpoint: {richieste}")
        s.senza_token(p)
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def environment_atteso(cartella):
    """La riga dell'unità: fra virgolette systemd vuole \\ e \\" e, per gli specificatori, %%."""
    valore = cartella.replace("\\", "\\\\").replace('"', '\\"').replace("%", "%%")
    return f'Environment="CLAUDE_CONFIG_DIR={valore}"'


def exec_con_cartella_atteso(cartella, programma):
    """La riga Exec della voce XDG: env e due argomenti quotati come vuole il formato desktop."""
    def virgolette(testo):
        for c in "\\\"`$":
            testo = testo.replace(c, "\\" + c)
        return '"' + testo.replace("\\", "\\\\").replace("%", "%%") + '"'
    return f"Exec=env {virgolette('CLAUDE_CONFIG_DIR=' + cartella)} {virgolette(programma)}"


def scenario_cartella_claude(arg):
    """Claude Code spostato con CLAUDE_CONFIG_DIR in una cartella dal nome scomodo, la casa senza
    credenziali: la diagnostica le trova e il primo giro dà i numeri col token di quella
    cartella; l'unità porta la variabile in una riga Environment. Ripartito senza systemd, la
    voce XDG la porta nella riga Exec."""
    with Scena(arg, "cartella_claude", grafica=False, systemd=True) as s:
        cartella = os.path.join(s.cartella, 'Claude "lavoro" 100% $HOME `x`')
        os.makedirs(cartella, mode=0o700)
        os.rename(os.path.join(s.casa, ".claude", ".credentials.json"),
                  os.path.join(cartella, ".credentials.json"))
        s.env["CLAUDE_CONFIG_DIR"] = cartella + "/"
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        controlla_diagnostica_iniziale(diagnostica())
        unita = os.path.join(s.config, "systemd", "user", "ticchetto.service")
        aspetta("unità abilitata", lambda: "--user enable ticchetto.service" in s.systemctl(), 30)
        with open(unita) as f:
            righe = f.read().splitlines()
        verifica(environment_atteso(cartella + "/") in righe, f"unità: {righe!r}")
        verifica(f'ExecStart="{s.programma}"' in righe, f"unità: {righe!r}")

        s.apri_cancello()
        u = aspetta_stato("ok", 30)
        controlla_numeri(u, lavorando=u["lavorando"])
        richieste = righe_del_file(s.richieste_file)
        verifica(richieste == [RICHIESTA_USO], f"richieste al finto endpoint: {richieste}")
        s.senza_token(p)
        s.ferma(p, signal.SIGTERM, "SIGTERM")

        os.remove(os.path.join(s.finti, "systemd"))
        p = s.avvia()
        s.aspetta_servizio()
        verifica(diagnostica()["credenziali_trovate"] is True, "credenziali non trovate")
        voce = os.path.join(s.config, "autostart", "ticchetto.desktop")
        aspetta("voce d'avvio XDG scritta", lambda: os.path.exists(voce), 30)
        with open(voce) as f:
            righe = f.read().splitlines()
        verifica(exec_con_cartella_atteso(cartella + "/", s.programma) in righe,
                 f"voce XDG: {righe!r}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def scenario_riga_di_comando(arg):
    """--help e --version scrivono il loro testo ed escono con 0; un'opzione sconosciuta, ripetuta,
    con un valore o un argomento vuoto scrivono l'errore sull'errore standard ed escono con 2.
    Nessuno dei due serve né scrive nulla nella casa dell'utente."""
    with Scena(arg, "riga_di_comando", systemd=True) as s:
        def esegui_riga(*argomenti):
            r = subprocess.run([s.programma, *argomenti], env=s.env, cwd=s.cartella,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            return r.returncode, r.stdout.decode(), r.stderr.decode()

        stato, uscita, errori = esegui_riga("--help")
        verifica((stato, errori) == (0, ""), f"--help: stato {stato}, errori {errori!r}")
        verifica(uscita.startswith("Uso: ticchetto [--senza-avvio-automatico]\n"),
                 f"--help: {uscita!r}")
        for opzione in ("--senza-avvio-automatico", "--help", "--version", "8787"):
            verifica(opzione in uscita, f"--help non dice {opzione!r}")
        stato, uscita, errori = esegui_riga("--version")
        verifica((stato, uscita, errori) == (0, f"ticchetto {arg.versione}\n", ""),
                 f"--version: {stato}, {uscita!r}, {errori!r}")
        for argomenti, errore in (
                (["--nuovo"], "opzione sconosciuta: --nuovo"),
                (["--help=x"], "l'opzione --help non prende valori: --help=x"),
                (["--version", "--version"], "l'opzione --version è data due volte"),
                ([""], "argomento vuoto"),
                (["--senza-avvio-automatico", "--help"], "--help va data da sola")):
            stato, uscita, errori = esegui_riga(*argomenti)
            verifica(stato == 2, f"{argomenti}: stato {stato}")
            verifica(uscita == "", f"{argomenti}: uscita {uscita!r}")
            verifica(errori == f"ticchetto: {errore}\nPer l'aiuto: ticchetto --help\n",
                     f"{argomenti}: errori {errori!r}")
        verifica(s.systemctl() == [], f"systemctl: {s.systemctl()}")
        verifica(not os.path.exists(s.config), "la riga di comando ha scritto in .config")
        verifica(s.browser() == [], f"browser: {s.browser()}")
        verifica(porta_libera(PORTA), "la porta è presa dopo la riga di comando")
        nota("--help, --version e sei righe sbagliate: stati 0, 0 e 2")


def scenario_senza_avvio(arg):
    """Come lo avvia script/avvia.sh: con --senza-avvio-automatico il programma serve, ma né
    un'unità né una voce XDG nella sessione dell'utente, e systemctl non si chiama nemmeno."""
    with Scena(arg, "senza_avvio", systemd=True) as s:
        s.avvia_endpoint()
        s.apri_cancello()
        p = s.avvia(argomenti=["--senza-avvio-automatico"])
        s.aspetta_servizio()
        s.aspetta_riga(p, "ok, prossimo giro fra 60 s")
        # La registrazione, se ci fosse, l'avrebbe fatta appena partito.
        time.sleep(2)
        verifica(s.systemctl() == [], f"systemctl: {s.systemctl()}")
        verifica(not os.path.exists(s.config), "scritto in .config")
        verifica(s.browser() == [PAGINA_STATO], f"browser: {s.browser()}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def involucro_sola_lettura(cartella):
    """Il comando che lancia il programma con la sua cartella non scrivibile, come /usr/bin per
    l'utente: da root un montaggio in sola lettura in uno spazio dei montaggi tutto suo, per gli
    altri bastano i permessi."""
    if os.geteuid() != 0:
        os.chmod(cartella, 0o555)
        return []
    monta = 'mount --bind -o ro "$1" "$1" && shift && exec "$@"'
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", monta, "monta", cartella]


def scenario_pacchetto(arg):
    """Il programma installato da un pacchetto, in una cartella che non può scrivere: a ogni
    partenza non scrive né unità né voce; le pagine parlano del pacchetto; la disinstallazione
    disabilita il servizio per l'utente, toglie la voce XDG rimasta da una copia a mano, lascia il
    file, e dopo la risposta ferma il servizio e finisce con 0."""
    with Scena(arg, "pacchetto", grafica=False, systemd=True) as s:
        voce = os.path.join(s.config, "autostart", "ticchetto.desktop")
        os.makedirs(os.path.dirname(voce))
        with open(voce, "w") as f:
            f.write(voce_autostart_attesa("/home/vecchio/ticchetto") + "\n")
        s.avvia_endpoint()
        s.apri_cancello()
        cartella = os.path.dirname(s.programma)
        p = s.avvia(involucro=involucro_sola_lettura(cartella))
        s.aspetta_servizio()
        s.aspetta_riga(p, "ok, prossimo giro fra 60 s")
        time.sleep(2)
        verifica(s.systemctl() == [], f"systemctl alla partenza: {s.systemctl()}")
        verifica(sorted(os.listdir(s.config)) == ["autostart"],
                 f".config: {os.listdir(s.config)}")

        file_html = html.escape(s.programma)
        for percorso, attesi in (
                ("/", ["ticchetto.service del pacchetto Debian",
                       f"Il suo file è {file_html}."]),
                ("/disinstalla", [f"<li>il file <b>{file_html}</b> <b>resta</b>: è del "
                                  "pacchetto, e lo toglie il comando <b>sudo apt remove "
                                  "ticchetto</b>.</li>"])):
            stato, _, corpo = chiedi("GET", percorso)
            testo = corpo.decode("utf-8", errors="replace")
            verifica(stato == 200, f"GET {percorso}: status {stato}")
            for atteso in attesi:
                verifica(atteso in testo, f"GET {percorso}: manca {atteso!r}")
            verifica(f"{file_html}</b> viene" not in testo, f"GET {percorso}: file cancellato")

        stato, _, corpo = disinstalla({"Host": "localhost:8787", "Origin": PAGINA_STATO})
        risposto = time.monotonic()
        verifica(stato == 200, f"POST /disinstalla: status {stato}, {corpo!r}")
        verifica("sudo apt remove ticchetto" in corpo, f"pagina di riuscita: {corpo!r}")
        verifica(s.systemctl() == ["--user show-environment", "--user disable ticchetto.service"],
                 f"systemctl: {s.systemctl()}")
        verifica(not os.path.exists(voce), "la voce XDG c'è ancora")
        codice, finito = aspetta_fine(p, 20)
        nota(f"processo finito {finito - risposto:.2f} s dopo la risposta, stato {codice}")
        verifica(codice == 0, f"stato d'uscita {codice}")
        verifica(1.5 <= finito - risposto <= 6.0,
                 f"il processo è finito {finito - risposto:.2f} s dopo la risposta, non circa 2")
        verifica(s.systemctl()[2:] == ["--user stop --no-block ticchetto.service"],
                 f"systemctl: {s.systemctl()}")
        verifica(os.path.exists(s.programma), "il file del pacchetto è stato cancellato")
        s.senza_token(p)


def sostituisci_credenziali(cartella, token):
    """Come le riscrive Claude Code: un file accanto, poi un rename sopra."""
    os.makedirs(cartella, mode=0o700, exist_ok=True)
    provvisorio = os.path.join(cartella, ".credentials.json.tmp")
    with open(provvisorio, "w") as f:
        f.write('{"claudeAiOauth":{"accessToken":"%s","expiresAt":1}}' % token)
    os.replace(provvisorio, os.path.join(cartella, ".credentials.json"))


def scenario_chiave_rinnovata(arg):
    """Il token rifiutato con 401: il file riscritto con lo stesso token non fa un'altra
    domanda; Claude Code che lo rinnova dà i numeri entro 5 s, senza aspettare l'attesa."""
    with Scena(arg, "chiave_rinnovata", grafica=False) as s:
        cartella = os.path.join(s.casa, ".claude")
        s.rispondi(401, '{"error":"token scaduto"}')
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        s.apri_cancello()
        aspetta_stato("chiave_scaduta", 30)
        verifica(len(righe_del_file(s.richieste_file)) == 1,
                 f"richieste: {righe_del_file(s.richieste_file)}")
        # Lo stesso token riscritto: nessuna domanda, l'attesa resta.
        sostituisci_credenziali(cartella, TOKEN)
        time.sleep(3)
        verifica(len(righe_del_file(s.richieste_file)) == 1,
                 f"una domanda col token già rifiutato: {righe_del_file(s.richieste_file)}")
        verifica(diagnostica()["prossimo_tentativo"] in prossimo_tentativo_atteso(60, 8),
                 f"prossimo_tentativo {diagnostica()['prossimo_tentativo']!r}")

        s.rispondi(200, CORPO_OK)
        sostituisci_credenziali(cartella, TOKEN + "-rinnovato")
        rinnovato = time.monotonic()
        u = aspetta_stato("ok", 5)
        nota(f"numeri {time.monotonic() - rinnovato:.1f} s dopo il token rinnovato")
        controlla_numeri(u, lavorando=u["lavorando"])
        verifica(len(righe_del_file(s.richieste_file)) == 2,
                 f"richieste: {righe_del_file(s.richieste_file)}")
        s.senza_token(p)
        with open(p.errori, encoding="utf-8", errors="replace") as f:
            verifica("rinnovato" not in f.read(), "il token rinnovato è nel registro")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def scenario_chiave_creata(arg):
    """Claude Code mai aperto: niente cartella .claude all'avvio, il primo giro dice "errore".
    L'utente accede per la prima volta: cartella e file nascono, e i numeri arrivano entro 5 s
    nonostante l'attesa dopo l'errore."""
    with Scena(arg, "chiave_creata", grafica=False) as s:
        cartella = os.path.join(s.casa, ".claude")
        shutil.rmtree(cartella)
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        s.apri_cancello()
        aspetta_stato("errore", 30)
        verifica(diagnostica()["credenziali_trovate"] is False, "credenziali trovate")
        time.sleep(1)
        sostituisci_credenziali(cartella, TOKEN)
        creato = time.monotonic()
        u = aspetta_stato("ok", 5)
        nota(f"numeri {time.monotonic() - creato:.1f} s dopo il file creato")
        controlla_numeri(u, lavorando=u["lavorando"])
        verifica(righe_del_file(s.richieste_file) == [RICHIESTA_USO],
                 f"richieste: {righe_del_file(s.richieste_file)}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


CLONE_NEWNET = 0x40000000


def scenario_rete_cambiata(arg):
    """In uno spazio di rete privato (da root): un indirizzo che compare su un'interfaccia si
    vede in /diagnostica entro 2 s, e uno che sparisce pure, senza aspettare il giro."""
    if os.geteuid() != 0:
        nota("serve root per uno spazio di rete privato: salto")
        sys.exit(SALTA)
    libc = ctypes.CDLL(None, use_errno=True)
    verifica(libc.unshare(CLONE_NEWNET) == 0, f"unshare: errno {ctypes.get_errno()}")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "add", "vt0", "type", "veth", "peer", "name", "vt1"], check=True)
    for nome in ("vt0", "vt1"):
        subprocess.run(["ip", "link", "set", nome, "up"], check=True)
    with Scena(arg, "rete_cambiata", grafica=False) as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        s.apri_cancello()
        aspetta_stato("ok", 30)
        prima = diagnostica()
        verifica(prima["ip"] != "10.77.0.2", f"diagnostica: {prima}")
        subprocess.run(["ip", "addr", "add", "10.77.0.2/24", "dev", "vt0"], check=True)
        aggiunto = time.monotonic()
        d = aspetta("10.77.0.2 in /diagnostica",
                    lambda: (lambda d: d if d["ip"] == "10.77.0.2" else None)(diagnostica()), 2,
                    0.05)
        nota(f"indirizzo in /diagnostica {time.monotonic() - aggiunto:.2f} s dopo")
        verifica(d["url_gadget"] == "http://10.77.0.2:8787/uso.json", f"diagnostica: {d}")
        verifica(d["prossimo_tentativo"] == prima["prossimo_tentativo"],
                 f"il giro in programma è cambiato: {prima} -> {d}")
        subprocess.run(["ip", "addr", "del", "10.77.0.2/24", "dev", "vt0"], check=True)
        aspetta("10.77.0.2 sparito da /diagnostica",
                lambda: diagnostica()["ip"] != "10.77.0.2", 2, 0.05)
        verifica(righe_del_file(s.richieste_file) == [RICHIESTA_USO],
                 f"richieste: {righe_del_file(s.richieste_file)}")
def scenario_limiti(arg):
    """Tutti i limiti dell'account: prima del primo giro /limiti.json è quello d'avvio e /metrics
    ha solo la parola di stato; dopo un giro sulla risposta con la settimana del solo Sonnet e un
    limite d'un modello, /limiti.json li elenca e /metrics (che promtool accetta) li misura."""
    with Scena(arg, "limiti") as s:
        s.rispondi(200, CORPO_LIMITI)
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(limiti() == LIMITI_AVVIO, f"limiti prima del primo giro: {limiti()!r}")
        controlla_metriche(arg.promtool, ['ticchetto_stato{stato="avvio"} 1'])
        s.apri_cancello()
        aspetta_stato("ok", 30)
        u = uso()
        verifica(u["sessione_5h"]["percento"] == 19 and u["settimana"]["percento"] == 45,
                 f"uso: {u}")
        testo = limiti()
        controlla_limiti_della_risposta(testo)
        verifica(json.loads(testo)["aggiornato"] == u["aggiornato"], "aggiornato diverso dall'uso")
        righe = controlla_metriche(arg.promtool, [
            'ticchetto_limite_percento{limite="seven_day_sonnet"} 2',
            'ticchetto_limite_percento{limite="weekly_scoped:Fable"} 52',
            'ticchetto_limite_azzeramento_secondi{limite="seven_day_sonnet"} 1797753601',
            'ticchetto_stato{stato="ok"} 1'])
        nota(f"/limiti.json: {testo.strip()}")
        nota(f"/metrics: {len(righe)} righe")
        controlla_schede_dei_limiti(arg.chromium, s.cartella)
        s.ferma(p, signal.SIGTERM, "SIGTERM")


SCENARI = {
    "avvio": scenario_avvio,
    "limiti": scenario_limiti,
    "seconda_copia": scenario_seconda_copia,
    "porta_occupata": scenario_porta_occupata,
    "disinstalla": scenario_disinstalla,
    "credenziali_fifo": scenario_credenziali_fifo,
    "cartella_claude": scenario_cartella_claude,
    "riga_di_comando": scenario_riga_di_comando,
    "senza_avvio": scenario_senza_avvio,
    "pacchetto": scenario_pacchetto,
    "chiave_rinnovata": scenario_chiave_rinnovata,
    "chiave_creata": scenario_chiave_creata,
    "rete_cambiata": scenario_rete_cambiata,
    "storico": scenario_storico,
}


def main():
    p = argomenti_del_pilota(__doc__.splitlines()[0])
    p.add_argument("scenario", choices=list(SCENARI))
    arg = p.parse_args()
    return esegui(lambda: SCENARI[arg.scenario](arg), arg.scenario)


if __name__ == "__main__":
    sys.exit(main())
