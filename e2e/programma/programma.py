#!/usr/bin/env python3
"""Il programma intero sotto Wine: il vero ticchetto.exe avviato come lo avvierebbe l'utente.

Ogni scenario gira in un prefisso Wine tutto suo, copiato dal modello (il valore Run che il
programma scrive resta nel prefisso, e ogni wineboot lo riavvierebbe: mai due scenari nello
stesso), con un Xvfb suo e il desktop virtuale di Wine, senza il quale l'area di notifica non
c'è. Il ticchetto.exe è quello
costruito con l'endpoint d'uso sul finto in loopback; una cartella in testa al PATH di Wine tiene
un finto claude.cmd e un finto powershell.exe, che annota ogni sua partenza; il "browser" di
Wine è uno script che annota l'URL. Lo stato d'uscita del programma è quello di `wine`, che per un exe GUI aspetta la fine
del processo e ne rende il codice.

Il finto endpoint è quello di Linux e parla TLS, come l'endpoint vero: autorità e certificato
di prova si fanno al momento (--script-certificati) e l'autorità sta fra le radici del solo
prefisso modello, e quindi delle sue copie (--fidati); mai sull'host, mai in ~/.wine.

Uso: programma.py --cartella DIR --porta-endpoint N --programma EXE --finto-endpoint EXE
                  --certificati DIR --script-certificati SH --fidati EXE
                  --finto-powershell EXE --guida EXE SCENARIO
dove SCENARIO è "modello" (prepara il prefisso modello) o uno di quelli in SCENARI.
"""

import argparse
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from comune import (  # noqa: E402
    CORPO_LIMITI, CORPO_OK, DOCUMENTO_AVVIO, LIMITI_AVVIO, controlla_limiti_della_risposta,
    controlla_metriche, limiti, PAGINA_STATO, PORTA, RICHIESTA_USO, SI_AZZERA_7G,
    Fallita, aspetta, aspetta_fine, aspetta_porta_legabile, aspetta_primo_200, aspetta_stato,
    avvia_finto_endpoint, chiedi, controlla_diagnostica_iniziale, controlla_numeri, diagnostica,
    disinstalla, esegui, nota, porta_libera, prossimo_tentativo_atteso, righe_del_file,
    controlla_schede_dei_limiti, scrivi_risposta, semaforo_della_pagina, storico, uso, verifica)


class SchermataMancata(OSError):
    """La guida non ha fotografato lo schermo; `aspetta` riprova gli OSError."""

# Le azioni di Shell_NotifyIconW.
NIM_ADD, NIM_MODIFY, NIM_DELETE = 0, 1, 2
CHIAVE_RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
# Una cartella con un blank: il valore Run e il comando di cancellazione devono reggerlo.
CARTELLA_PROGRAMMA = "Programmi di prova"
PROGRAMMA_WIN = "C:\\" + CARTELLA_PROGRAMMA + "\\ticchetto.exe"
VALORE_ATTESO = '"' + PROGRAMMA_WIN + '"'
GUIDA_WIN = r"C:\finti\guida.exe"
SUGGERIMENTO_PORTA = "Ticchetto: la porta 8787 non è ancora libera, riprovo ogni 2 secondi"
QUI = os.path.dirname(os.path.abspath(__file__))

# Il finto Claude Code: aspetta il file "via" accanto a sé, così la prova vede di sicuro lo
# stato "avvio" prima del primo giro (la sonda della versione aspetta fino a 10 s).
CLAUDE_CMD = (
    "@echo off\r\n"
    ":aspetta\r\n"
    'if exist "%~dp0via" goto versione\r\n'
    '"%~dp0guida.exe" dormi 100\r\n'
    "goto aspetta\r\n"
    ":versione\r\n"
    "echo 2.1.14 (Claude Code)\r\n"
)

# Le impostazioni di Wine del modello: il driver X11 (senza display wineboot lascia "null"), il
# desktop virtuale per ogni programma, il browser che annota, e nessuna finestra di winedbg che
# resti appesa se qualcosa si rompe.
REGISTRO_MODELLO = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]
"Graphics"="x11"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"Default"="1024x768"

[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]
"Browsers"="{browser}"

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000
"""

# File di Wine che nessuno scrive mai: nelle copie del modello diventano collegamenti fisici.
ESTENSIONI_FISSE = {
    ".dll", ".exe", ".nls", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".tlb", ".ds", ".ax",
    ".ttf", ".fon", ".tsp", ".msstyles", ".mui", ".vxd", ".com",
}


def percorso_z(percorso):
    """Il percorso Unix come lo vede Wine sul disco Z:."""
    return "Z:" + os.path.abspath(percorso).replace("/", "\\")


def ambiente_wine(prefisso, display=None):
    env = dict(os.environ)
    env.update(
        WINEPREFIX=prefisso,
        WINEARCH="win64",
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
        WINEPATH=r"C:\finti",
    )
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    return env


# ---------------------------------------------------------------------------------------------
# Schermate: la guida scrive un BMP a 24 bit; qui diventa PNG e se ne contano i pixel arancioni.


def leggi_bmp(dati):
    inizio, = struct.unpack_from("<I", dati, 10)
    largo, alto, _, bit = struct.unpack_from("<iiHH", dati, 18)
    verifica(bit == 24 and largo > 0 and alto != 0, "schermata: BMP inatteso")
    passo = (largo * 3 + 3) & ~3
    righe = []
    for y in range(abs(alto)):
        sorgente = abs(alto) - 1 - y if alto > 0 else y
        bgr = dati[inizio + sorgente * passo : inizio + sorgente * passo + largo * 3]
        rgb = bytearray(largo * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        righe.append(bytes(rgb))
    return largo, abs(alto), righe


def scrivi_png(percorso, largo, alto, righe):
    def pezzo(tipo, contenuto):
        return (
            struct.pack(">I", len(contenuto)) + tipo + contenuto
            + struct.pack(">I", zlib.crc32(tipo + contenuto))
        )

    grezzo = b"".join(b"\0" + r for r in righe)
    with open(percorso, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(pezzo(b"IHDR", struct.pack(">IIBBBBB", largo, alto, 8, 2, 0, 0, 0)))
        f.write(pezzo(b"IDAT", zlib.compress(grezzo, 6)))
        f.write(pezzo(b"IEND", b""))


# Il suggerimento dell'icona per ogni stato che non è "ok": il titolo della pagina di stato.
TITOLI_DEGLI_STATI = {
    "avvio": "Sto partendo…",
    "chiave_scaduta": "Chiave di Claude scaduta",
    "troppe_richieste": "Blocco temporaneo di Anthropic",
    "errore": "Non riesco a leggere i dati",
}


def suggerimento_atteso(u):
    """Il suggerimento che l'icona deve avere col documento d'uso `u` (credenziali trovate)."""
    def numero(finestra):
        p = u[finestra]["percento"]
        return "–" if p is None else f"{p}%"

    p5, p7 = numero("sessione_5h"), numero("settimana")
    if u["stato"] not in TITOLI_DEGLI_STATI:
        return f"Ticchetto — sessione {p5}, settimana {p7}"
    numeri = "" if u["sessione_5h"]["percento"] is None else f" (ultimi numeri: {p5}, {p7})"
    return f"Ticchetto — {TITOLI_DEGLI_STATI[u['stato']]}{numeri}"


def aspetta_suggerimento_del_giro(s, entro=10):
    aspetta("il suggerimento dell'ultimo giro",
            lambda: suggerimento(s) == suggerimento_atteso(uso()), entro, 0.2)


def colore_nell_angolo(colore):
    """Chi conta i pixel di `colore` (0xRRGGBB, a meno di 28 per canale) nell'angolo in basso a
    destra, dove sta l'area di notifica della barra delle applicazioni di Wine."""
    rosso, verde, blu = colore >> 16, (colore >> 8) & 0xFF, colore & 0xFF

    def conta(largo, alto, righe):
        quanti = 0
        for riga in righe[max(0, alto - 40) :]:
            for x in range(largo // 2, largo):
                r, g, b = riga[3 * x], riga[3 * x + 1], riga[3 * x + 2]
                if abs(r - rosso) < 28 and abs(g - verde) < 28 and abs(b - blu) < 28:
                    quanti += 1
        return quanti

    return conta


# Il rosso del bollo d'attenzione e l'arancio del ragno.
rossi_nell_angolo = colore_nell_angolo(0xE01B1B)
arancioni_nell_angolo = colore_nell_angolo(0xF28A1D)


def bianchi_sopra_la_barra(largo, alto, righe):
    """I pixel bianchi del fumetto, sopra l'area di notifica: il desktop di Wine è blu e la barra
    grigia, il fumetto è un riquadro bianco col suo testo."""
    conta = 0
    for riga in righe[max(0, alto - 300) : max(0, alto - 30)]:
        for x in range(largo // 2, largo):
            if min(riga[3 * x], riga[3 * x + 1], riga[3 * x + 2]) >= 0xF0:
                conta += 1
    return conta


# ---------------------------------------------------------------------------------------------
# Il prefisso modello e le sue copie.


def cartella_modello(arg):
    return os.path.join(arg.cartella, "modello")


def autorita(arg):
    return os.path.join(arg.certificati, "autorita.pem")


def firma_modello(arg):
    versione = subprocess.run(
        ["wine", "--version"], capture_output=True, text=True, stdin=subprocess.DEVNULL
    ).stdout.strip()
    # Un'autorità nuova vuol dire un modello nuovo: quella vecchia non servirebbe più a niente.
    with open(autorita(arg)) as f:
        ca = f.read()
    return versione + "\n" + REGISTRO_MODELLO.format(browser=browser_script()) + ca


def browser_script():
    return os.path.join(QUI, "registra_browser.sh")


def prepara_modello(arg):
    modello = cartella_modello(arg)
    firma = os.path.join(arg.cartella, "modello.firma")
    subprocess.run(["bash", arg.script_certificati, arg.certificati], check=True, timeout=120)
    attesa = firma_modello(arg)
    if os.path.exists(firma) and open(firma).read() == attesa:
        nota(f"modello già pronto: {modello}")
        return
    shutil.rmtree(modello, ignore_errors=True)
    if os.path.exists(firma):
        os.remove(firma)
    os.makedirs(arg.cartella, exist_ok=True)
    env = ambiente_wine(modello)
    registro = os.path.join(arg.cartella, "modello.reg")
    with open(registro, "w") as f:
        f.write(REGISTRO_MODELLO.format(browser=browser_script()))
    quiete = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Su una macchina carica wineboot --init è uscito una volta con 1 su un prefisso nuovo (e
    # subito dopo è andato): si riprova da capo, col suo racconto nel registro della corsa.
    for tentativo in range(1, 4):
        nota(f"wineboot --init del modello (tentativo {tentativo})")
        r = subprocess.run(["wineboot", "--init"], env=env, timeout=240, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace")
        if r.returncode == 0:
            break
        nota(f"wineboot --init è uscito con {r.returncode}: {r.stderr.strip()[-2000:]}")
        subprocess.run(["wineserver", "-k"], env=env, timeout=60, **quiete)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60, **quiete)
        shutil.rmtree(modello, ignore_errors=True)
    verifica(r.returncode == 0, "modello: wineboot --init non riesce")
    subprocess.run(["wine", "reg", "import", percorso_z(registro)], env=env, check=True,
                   timeout=120, **quiete)
    r = subprocess.run(["wine", arg.fidati, percorso_z(autorita(arg))], env=env, timeout=120,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    verifica(r.returncode == 0, f"modello: autorità di prova non fra le radici: {r.stderr!r}")
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)
    with open(os.path.join(modello, "user.reg"), encoding="utf-8", errors="replace") as f:
        utente = f.read()
    verifica('"Desktop"="Default"' in utente, "modello: il desktop virtuale non è nel registro")
    with open(firma, "w") as f:
        f.write(attesa)
    nota("modello pronto")


def copia_prefisso(modello, destinazione):
    def copia(sorgente, arrivo):
        if os.path.splitext(sorgente)[1].lower() in ESTENSIONI_FISSE:
            os.link(sorgente, arrivo)
        else:
            shutil.copy2(sorgente, arrivo)

    shutil.copytree(modello, destinazione, symlinks=True, copy_function=copia)


# ---------------------------------------------------------------------------------------------
# Una scena: prefisso, Xvfb, finti e programma di uno scenario.


class Scena:
    def __init__(self, arg, nome, cancello_aperto=True, claude_al_lavoro=False, grafica="x11",
                 chiave=True):
        self.arg = arg
        self.nome = nome
        self.env = None
        self.xvfb = None
        self.registro_wine = None
        self.processi = []
        self.finti_endpoint = []
        self.avviato = None
        try:
            self._prepara(cancello_aperto, claude_al_lavoro, grafica, chiave)
        except BaseException:
            self.chiudi()
            raise

    def _prepara(self, cancello_aperto, claude_al_lavoro, grafica, chiave):
        arg = self.arg
        self.cartella = os.path.join(arg.cartella, "scene", self.nome)
        shutil.rmtree(self.cartella, ignore_errors=True)
        os.makedirs(self.cartella)
        self.prefisso = os.path.join(self.cartella, "wine")
        modello = cartella_modello(arg)
        verifica(os.path.exists(os.path.join(modello, "system.reg")),
                 "manca il prefisso modello: prima la prova programma_modello")
        copia_prefisso(modello, self.prefisso)
        if grafica != "x11":
            self._cambia_grafica(grafica)
        self.registro_wine = open(os.path.join(self.cartella, "wine.log"), "ab")
        self.xvfb, display = self._avvia_xvfb()
        self.env = ambiente_wine(self.prefisso, display)
        # Server che resta su anche fra un comando e l'altro: il prefisso parte una volta sola
        # (wineboot, con le voci Run, gira solo allora). Se questo pilota fosse ucciso, il server
        # se ne va da sé due minuti dopo l'ultimo processo.
        subprocess.run(["wineserver", "-p120"], env=self.env, check=True, timeout=30)
        # Il primo processo avvia i servizi del prefisso, che ne ereditano le uscite e le tengono
        # aperte: che siano il registro, non una pipe che qualcuno aspetta fino alla fine.
        subprocess.run(["wine", "reg", "query", r"HKCU\Software\Wine"], env=self.env,
                       cwd=self.cartella, stdin=subprocess.DEVNULL, stdout=self.registro_wine,
                       stderr=self.registro_wine, timeout=120)

        c = os.path.join(self.prefisso, "drive_c")
        self.finti = os.path.join(c, "finti")
        os.makedirs(self.finti)
        with open(os.path.join(self.finti, "claude.cmd"), "w", newline="") as f:
            f.write(CLAUDE_CMD)
        shutil.copy(arg.finto_powershell, os.path.join(self.finti, "powershell.exe"))
        shutil.copy(arg.guida, os.path.join(self.finti, "guida.exe"))
        if claude_al_lavoro:
            # Un processo vero con "claude" nella riga di comando, come lo vedrebbe la sonda.
            os.makedirs(os.path.join(self.finti, "claude-code"))
            shutil.copy(arg.guida, os.path.join(self.finti, "claude-code", "claude.exe"))
            self.processi.append(subprocess.Popen(
                ["wine", r"C:\finti\claude-code\claude.exe", "dormi", "600000"], env=self.env,
                cwd=self.cartella, stdin=subprocess.DEVNULL, stdout=self.registro_wine,
                stderr=self.registro_wine))
        if cancello_aperto:
            self.apri_cancello()

        utenti = [u for u in os.listdir(os.path.join(c, "users")) if u.lower() != "public"]
        verifica(len(utenti) == 1, f"utenti del prefisso inattesi: {utenti}")
        self.casa = os.path.join(c, "users", utenti[0])
        # La cartella di stato del programma: %LOCALAPPDATA%\Ticchetto.
        self.stato = os.path.join(self.casa, "AppData", "Local", "Ticchetto")
        self.claude = os.path.join(self.casa, ".claude")
        if chiave:
            self.scrivi_chiave("token-delle-prove")

        self.cartella_programma = os.path.join(c, CARTELLA_PROGRAMMA)
        os.makedirs(self.cartella_programma)
        self.programma = os.path.join(self.cartella_programma, "ticchetto.exe")
        shutil.copy2(arg.programma, self.programma)

        self.risposta_file = os.path.join(self.cartella, "risposta.txt")
        self.richieste_file = os.path.join(self.cartella, "richieste.txt")
        self.rispondi(200, CORPO_OK)

    def __enter__(self):
        return self

    def __exit__(self, tipo, valore, traccia):
        self.chiudi()
        if tipo is None:
            shutil.rmtree(self.cartella, ignore_errors=True)
        else:
            print(f"(cartella della scena lasciata per guardarci: {self.cartella})", flush=True)
        return False

    def _cambia_grafica(self, driver):
        percorso = os.path.join(self.prefisso, "user.reg")
        with open(percorso, encoding="utf-8", errors="surrogateescape") as f:
            testo = f.read()
        verifica('"Graphics"="x11"' in testo, "user.reg del modello senza Graphics")
        with open(percorso, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(testo.replace('"Graphics"="x11"', f'"Graphics"="{driver}"'))

    def _avvia_xvfb(self):
        lettura, scrittura = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(scrittura), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(scrittura,), stdin=subprocess.DEVNULL,
            stdout=self.registro_wine, stderr=self.registro_wine,
        )
        os.close(scrittura)
        numero = b""
        fine = time.monotonic() + 30
        while not numero.endswith(b"\n"):
            pronti, _, _ = select.select([lettura], [], [], max(0.0, fine - time.monotonic()))
            pezzo = os.read(lettura, 64) if pronti else b""
            if not pezzo:
                break
            numero += pezzo
        os.close(lettura)
        if not numero.strip().isdigit():
            xvfb.kill()
            raise Fallita("Xvfb non è partito")
        return xvfb, ":" + numero.strip().decode()

    def chiudi(self):
        if self.env:
            self._ferma_tutto()
        for p in self.processi:
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=15)
        if self.registro_wine:
            self.registro_wine.close()

    def scrivi_chiave(self, token, cartella=None):
        """Il file credenziali come lo scrive Claude Code: un file nuovo accanto, rinominato
        sopra il vecchio (la cartella la crea se manca)."""
        cartella = cartella or self.claude
        os.makedirs(cartella, exist_ok=True)
        provvisorio = os.path.join(cartella, ".credentials.json.nuovo")
        with open(provvisorio, "w") as f:
            json.dump({"claudeAiOauth": {"accessToken": token, "expiresAt": 1}}, f)
        os.replace(provvisorio, os.path.join(cartella, ".credentials.json"))

    # --- finti

    def apri_cancello(self):
        open(os.path.join(self.finti, "via"), "w").close()

    def chiudi_cancello(self):
        os.remove(os.path.join(self.finti, "via"))

    def _ferma_tutto(self):
        # Prima il programma, poi il finto: così è il programma a chiudere per primo le
        # connessioni, e il TIME_WAIT resta sulle sue porte effimere, non su quella del finto,
        # che sotto Wine (ascolto esclusivo, niente SO_REUSEADDR) non si legherebbe più per un
        # minuto.
        subprocess.run(["wine", "taskkill", "/f", "/im", "ticchetto.exe"], env=self.env,
                       cwd=self.cartella, stdin=subprocess.DEVNULL, stdout=self.registro_wine,
                       stderr=self.registro_wine, timeout=60)
        time.sleep(0.5)
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                       stdout=self.registro_wine, stderr=self.registro_wine)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        # Il finto è di Linux: con Wine non se ne va.
        for finto in self.finti_endpoint:
            finto.terminate()
        self.finti_endpoint = []

    def riaccendi(self):
        """Ferma tutto il prefisso e lo rifà partire con un wineboot senza argomenti, che fa
        quel che Windows fa all'accesso dell'utente: avvia, fra l'altro, le voci Run di HKCU."""
        self._ferma_tutto()
        for p in self.processi:
            p.wait(timeout=30)
        subprocess.run(["wineserver", "-p120"], env=self.env, check=True, timeout=30)
        # Le uscite al registro: il programma avviato da wineboot le eredita e le tiene aperte.
        r = subprocess.run(["wine", "wineboot"], env=self.env, cwd=self.cartella,
                           stdin=subprocess.DEVNULL, stdout=self.registro_wine,
                           stderr=self.registro_wine, timeout=120)
        verifica(r.returncode == 0, f"wineboot: stato {r.returncode}")

    def rispondi(self, stato, corpo, intestazioni=("Content-Type: application/json",)):
        """La risposta che il finto endpoint darà dalla prossima richiesta in poi."""
        scrivi_risposta(self.risposta_file, stato, corpo, intestazioni)

    def avvia_endpoint(self):
        """Il finto di Linux in TLS col certificato valido per localhost, fuori da Wine."""
        finto = avvia_finto_endpoint(self.arg.finto_endpoint, self.arg.porta_endpoint,
                                     self.risposta_file, self.richieste_file,
                                     self.arg.certificati, self.cartella, self.registro_wine)
        self.processi.append(finto)
        self.finti_endpoint.append(finto)

    def richieste(self):
        return righe_del_file(self.richieste_file)

    def browser(self):
        try:
            with open(os.path.join(self.prefisso, "browser-aperti.txt"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def aspetta_browser(self, quanti, entro=30):
        """Aspetta che il browser sia stato chiamato `quanti` volte e controlla l'ultimo URL. Il
        comando start di Wine passa l'URL al browser dopo averlo normalizzato, con la barra."""
        aperti = aspetta(f"browser chiamato {quanti} volte", lambda: len(self.browser()) >= quanti
                         and self.browser(), entro)
        verifica(len(aperti) == quanti, f"browser chiamato troppe volte: {aperti}")
        verifica(aperti[-1] in (PAGINA_STATO, PAGINA_STATO + "/"),
                 f"browser chiamato con {aperti[-1]!r} invece di {PAGINA_STATO}")

    # --- Wine

    def wine(self, *argomenti, entro=60):
        return subprocess.run(
            ["wine", *argomenti], env=self.env, cwd=self.cartella, stdin=subprocess.DEVNULL,
            capture_output=True, text=True, encoding="utf-8", errors="replace", timeout=entro,
        )

    def guida(self, *argomenti, entro=60):
        return self.wine(GUIDA_WIN, *argomenti, entro=entro).returncode

    def valore_run(self):
        """Il dato del valore "Ticchetto" nella chiave Run (REG_SZ), o None se non c'è."""
        r = self.wine("reg", "query", CHIAVE_RUN)
        verifica(r.returncode == 0, f"chiave Run illeggibile: {r.stdout!r} {r.stderr!r}")
        for riga in r.stdout.splitlines():
            campi = riga.strip().split(None, 2)
            if campi and campi[0] == "Ticchetto":
                verifica(len(campi) == 3 and campi[1] == "REG_SZ",
                         f"valore Ticchetto non REG_SZ: {riga!r}")
                return campi[2]
        return None

    def togli_valore_run(self):
        r = self.wine("reg", "delete", CHIAVE_RUN, "/v", "Ticchetto", "/f")
        verifica(r.returncode == 0, f"reg delete fallito: {r.stdout!r} {r.stderr!r}")
        verifica(self.valore_run() is None, "il valore Run è ancora lì dopo reg delete")

    def schermata(self, nome_png=None, contatore=None):
        """I pixel arancioni (o quelli di `contatore`) nell'angolo dell'area di notifica; con
        `nome_png` la schermata resta negli scatti. Una guida che non fotografa (Wine lento a
        partire, un BitBlt rifiutato mentre il desktop ridisegna) è un inciampo: dentro
        un'attesa si riprova."""
        bmp = os.path.join(self.cartella, "schermo.bmp")
        if os.path.exists(bmp):
            os.remove(bmp)
        try:
            r = self.wine(GUIDA_WIN, "schermata", percorso_z(bmp), entro=30)
        except subprocess.TimeoutExpired as e:
            raise SchermataMancata(f"la guida non ha finito la schermata in {e.timeout} s") from e
        if r.returncode != 0 or not os.path.exists(bmp):
            raise SchermataMancata(f"schermata non riuscita (stato {r.returncode}): "
                                   f"{r.stdout[-200:]!r} {r.stderr[-300:]!r}")
        with open(bmp, "rb") as f:
            largo, alto, righe = leggi_bmp(f.read())
        if nome_png:
            os.makedirs(self.arg.scatti, exist_ok=True)
            scrivi_png(os.path.join(self.arg.scatti, nome_png), largo, alto, righe)
        return (contatore or arancioni_nell_angolo)(largo, alto, righe)

    # --- il programma

    def avvia(self, porta_presa=False):
        """Avvia ticchetto.exe com'è, senza argomenti; `wine` ne renderà lo stato d'uscita."""
        if not porta_presa:
            verifica(porta_libera(PORTA), f"la porta {PORTA} è già presa prima dell'avvio")
            aspetta_porta_legabile(PORTA, ("::", "0.0.0.0"))
        self.avviato = time.monotonic()
        p = subprocess.Popen(
            ["wine", PROGRAMMA_WIN], env=self.env, cwd=self.cartella, stdin=subprocess.DEVNULL,
            stdout=self.registro_wine, stderr=self.registro_wine,
        )
        self.processi.append(p)
        return p

    def aspetta_servizio(self, entro=60):
        return aspetta_primo_200(self.avviato, entro)



def esci_dal_menu_comando(s, processo):
    """Esci come la terza voce del menu: WM_COMMAND alla finestra della barra."""
    verifica(s.guida("finestra", "30") == 0, "la finestra della barra non c'è")
    verifica(s.guida("comando", "102") == 0, "WM_COMMAND non consegnato")
    stato, _ = aspetta_fine(processo, 15)
    verifica(stato == 0, f"Esci: stato d'uscita {stato}")
    nota("Esci: stato d'uscita 0")


# ---------------------------------------------------------------------------------------------
# Gli scenari.


def scenario_avvio(arg):
    # Un claude.exe gira nel prefisso: "lavorando" deve passare per tutto, senza PowerShell.
    with Scena(arg, "avvio", cancello_aperto=False, claude_al_lavoro=True) as s:
        s.avvia_endpoint()
        verifica(s.valore_run() is None, "il modello ha già un valore Run")
        nota(f"ticchetto.exe: {os.path.getsize(arg.programma)} byte")
        p = s.avvia()
        secondi, primo = s.aspetta_servizio()
        nota(f"primo 200 su /uso.json dopo {secondi:.2f} s dall'avvio")
        verifica(primo.decode() == DOCUMENTO_AVVIO, f"primo documento inatteso: {primo!r}")
        d = diagnostica()
        controlla_diagnostica_iniziale(d)
        verifica(s.valore_run() == VALORE_ATTESO,
                 f"valore Run {s.valore_run()!r} invece di {VALORE_ATTESO!r}")
        s.aspetta_browser(1)
        nota("stato avvio, valore Run e browser a posto; apro il cancello di claude.cmd")

        s.apri_cancello()
        uso = aspetta_stato("ok", 60)
        controlla_numeri(uso, lavorando=True)
        verifica(not os.path.exists(os.path.join(s.finti, "powershell.avviato")),
                 "il giro ha avviato powershell.exe")
        d = diagnostica()
        verifica(d["versione"] == "2.1.14", f"versione {d['versione']!r} invece di 2.1.14")
        verifica(d["prossimo_tentativo"] in prossimo_tentativo_atteso(60),
                 f"prossimo_tentativo {d['prossimo_tentativo']!r}, atteso fra "
                 f"{sorted(prossimo_tentativo_atteso(60))}")
        richieste = s.richieste()
        verifica(richieste == [RICHIESTA_USO],
                 f"richieste al finto endpoint: {richieste}")
        nota(f"primo giro: {uso}; diagnostica {d}")
        # Il giro riuscito è nello storico: una riga nel file, un punto in /storico.json.
        punti = aspetta("un punto in /storico.json", storico, 10)
        verifica(len(punti) == 1 and punti[0]["five_hour"] == 38 and punti[0]["seven_day"] == 12,
                 f"/storico.json: {punti}")
        file_storico = os.path.join(s.stato, "storico.jsonl")
        verifica(len(righe_del_file(file_storico)) == 1, f"storico: {righe_del_file(file_storico)}")
        esci_dal_menu_comando(s, p)
        verifica(s.valore_run() == VALORE_ATTESO, "Esci ha toccato il valore Run")


def scenario_limiti(arg):
    """Tutti i limiti dell'account dall'exe: /limiti.json d'avvio prima del primo giro, poi la
    settimana del solo Sonnet e il limite d'un modello; /metrics che promtool accetta."""
    with Scena(arg, "limiti", cancello_aperto=False) as s:
        s.rispondi(200, CORPO_LIMITI)
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(limiti() == LIMITI_AVVIO, f"limiti prima del primo giro: {limiti()!r}")
        s.apri_cancello()
        u = aspetta_stato("ok", 60)
        verifica(u["sessione_5h"]["percento"] == 19 and u["settimana"]["percento"] == 45,
                 f"uso: {u}")
        testo = limiti()
        controlla_limiti_della_risposta(testo)
        controlla_metriche(arg.promtool, [
            'ticchetto_limite_percento{limite="seven_day_sonnet"} 2',
            'ticchetto_limite_percento{limite="weekly_scoped:Fable"} 52',
            'ticchetto_stato{stato="ok"} 1'])
        nota(f"/limiti.json: {testo.strip()}")
        controlla_schede_dei_limiti(arg.chromium, arg.cartella)
        esci_dal_menu_comando(s, p)


def scenario_accesso(arg):
    """All'accesso parte da sé: il valore Run scritto alla prima partenza deve bastare a Wine
    (che all'avvio del prefisso fa quel che Windows fa all'accesso) per riavviarlo, blank nel
    percorso compreso; e anche questa partenza apre la pagina di stato."""
    with Scena(arg, "accesso") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta("valore Run scritto", lambda: s.valore_run() == VALORE_ATTESO, 30)
        s.aspetta_browser(1)
        esci_dal_menu_comando(s, p)

        # Il primo giro aspetta il cancello, finché il finto endpoint non è di nuovo su.
        s.chiudi_cancello()
        s.avviato = time.monotonic()
        s.riaccendi()
        secondi, _ = s.aspetta_servizio()
        nota(f"ripartito dalla chiave Run: primo 200 dopo {secondi:.2f} s dalla riaccensione")
        s.avvia_endpoint()
        s.aspetta_browser(2)
        s.apri_cancello()
        controlla_numeri(aspetta_stato("ok", 60), lavorando=False)
        verifica(s.valore_run() == VALORE_ATTESO, "valore Run cambiato dopo la ripartenza")


def scenario_seconda_copia(arg):
    with Scena(arg, "seconda_copia") as s:
        s.avvia_endpoint()
        prima = s.avvia()
        s.aspetta_servizio()
        aspetta("valore Run scritto", lambda: s.valore_run() == VALORE_ATTESO, 30)
        s.aspetta_browser(1)
        s.togli_valore_run()

        seconda = s.avvia(porta_presa=True)
        stato, fine = aspetta_fine(seconda, 30)
        nota(f"seconda copia finita in {fine - s.avviato:.2f} s con stato {stato}")
        verifica(stato == 0, f"seconda copia: stato d'uscita {stato}")
        verifica(fine - s.avviato < 15, "la seconda copia non è uscita subito")
        s.aspetta_browser(2)
        verifica(s.valore_run() is None, "la seconda copia ha scritto il valore Run")
        verifica(prima.poll() is None, "la prima copia si è fermata")
        verifica(uso()["stato"] in ("avvio", "ok"), "la prima copia non serve più")
        esci_dal_menu_comando(s, prima)


def occupa_porta():
    """Un altro programma in ascolto sulla 8787, su IPv6 e IPv4 se si può."""
    occupante = None
    try:
        occupante = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        occupante.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        occupante.bind(("::", PORTA))
    except OSError:
        if occupante:
            occupante.close()
        occupante = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        occupante.bind(("0.0.0.0", PORTA))
    occupante.listen(8)
    return occupante


def suggerimento(s):
    r = s.wine(GUIDA_WIN, "suggerimento")
    return r.stdout if r.returncode == 0 else None


def aspetta_che_aspetti_la_porta(s, p):
    """Senza porta il programma non esce: ciclo e barra girano, l'icona dice che la porta non è
    ancora libera, il browser non si apre."""
    verifica(s.guida("finestra", "30") == 0, "senza porta non c'è la finestra della barra")
    aspetta("il suggerimento della porta occupata",
            lambda: suggerimento(s) == SUGGERIMENTO_PORTA, 30, 0.5)
    aspetta("il ciclo chiede all'endpoint anche senza porta", lambda: s.richieste(), 60, 0.2)
    verifica(p.poll() is None, f"senza porta il programma è uscito con stato {p.poll()}")
    verifica(s.browser() == [], f"browser aperto prima di avere la porta: {s.browser()}")
    aspetta("valore Run scritto", lambda: s.valore_run() == VALORE_ATTESO, 30)


def scenario_porta_occupata(arg):
    """Un altro programma tiene la 8787: il nostro resta su, lo dice nell'icona, e appena la
    porta si libera la prende, serve e apre la pagina."""
    occupante = occupa_porta()
    try:
        with Scena(arg, "porta_occupata") as s:
            s.avvia_endpoint()
            p = s.avvia(porta_presa=True)
            aspetta_che_aspetti_la_porta(s, p)
            verifica(s.guida("icona") == 0, "senza porta l'area di notifica non ha l'icona")
            time.sleep(3)  # almeno un altro tentativo di bind, ancora fallito
            verifica(suggerimento(s) == SUGGERIMENTO_PORTA, "il suggerimento è cambiato da sé")
            nota(f"porta presa: il programma gira e dice {SUGGERIMENTO_PORTA!r}")

            occupante.close()
            occupante = None
            liberata = time.monotonic()
            s.aspetta_servizio(entro=30)
            nota(f"porta liberata: primo 200 dopo {time.monotonic() - liberata:.2f} s")
            verifica(time.monotonic() - liberata < 10, "la porta libera non è stata presa subito")
            controlla_numeri(aspetta_stato("ok", 60), lavorando=False)
            aspetta_suggerimento_del_giro(s)
            s.aspetta_browser(1)
            esci_dal_menu_comando(s, p)
    finally:
        if occupante:
            occupante.close()


def time_wait_sulla_porta():
    """Le connessioni in TIME_WAIT la cui parte locale è la porta del programma."""
    r = subprocess.run(["ss", "-Htan", "state", "time-wait", f"( sport = :{PORTA} )"],
                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return len([riga for riga in r.stdout.splitlines() if riga.strip()])


def scenario_riavvio_dopo_esci(arg):
    """Esci e riparti subito, con le connessioni chiuse dal server di prima ancora in TIME_WAIT.
    Su Windows il bind esclusivo fallisce finché ci sono (fino a quattro minuti); Wine invece
    rilega subito, quindi qui la porta la tiene il pilota per qualche secondo, al posto di
    Windows. La copia nuova non deve uscire credendo che ce ne sia un'altra: gira, lo dice
    nell'icona, e serve appena il bind riesce."""
    with Scena(arg, "riavvio_dopo_esci") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        s.aspetta_browser(1)
        # Connection: close fa chiudere per primo il server; il client chiude solo dopo il suo
        # FIN, così il TIME_WAIT resta di sicuro dalla parte del server.
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", PORTA), timeout=10) as c:
                c.sendall(b"GET /uso.json HTTP/1.1\r\nHost: localhost:8787\r\n"
                          b"Connection: close\r\n\r\n")
                ricevuto = b""
                while pezzo := c.recv(65536):
                    ricevuto += pezzo
                verifica(ricevuto.startswith(b"HTTP/1.1 200"), f"risposta {ricevuto[:40]!r}")
        aspetta("connessioni del server in TIME_WAIT", time_wait_sulla_porta, 10, 0.2)
        esci_dal_menu_comando(s, p)

        # SO_REUSEADDR: senza, il TIME_WAIT lo impedirebbe anche al pilota.
        occupante = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        try:
            occupante.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            occupante.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            occupante.bind(("::", PORTA))
            occupante.listen(8)
            in_attesa = time_wait_sulla_porta()
            nota(f"dopo Esci: {in_attesa} connessioni in TIME_WAIT sulla {PORTA}, porta tenuta")
            verifica(in_attesa > 0, "il TIME_WAIT è già sparito: non è una ripartenza subito")
            seconda = s.avvia(porta_presa=True)
            richieste_prima = len(s.richieste())
            verifica(s.guida("finestra", "30") == 0, "la copia nuova non ha la barra")
            aspetta("il suggerimento della porta occupata",
                    lambda: suggerimento(s) == SUGGERIMENTO_PORTA, 30, 0.5)
            aspetta("un giro della copia nuova senza porta",
                    lambda: len(s.richieste()) > richieste_prima, 60, 0.2)
            verifica(seconda.poll() is None,
                     f"la copia nuova è uscita con stato {seconda.poll()}: ha creduto a "
                     "un'altra copia")
            verifica(len(s.browser()) == 1, f"browser aperto senza porta: {s.browser()}")
            nota("copia nuova senza porta: gira, ha fatto un giro e lo dice nell'icona")
        finally:
            occupante.close()
        liberata = time.monotonic()
        s.aspetta_servizio(entro=30)
        nota(f"porta liberata: primo 200 dopo {time.monotonic() - liberata:.2f} s")
        aspetta_suggerimento_del_giro(s)
        s.aspetta_browser(2)
        verifica(seconda.poll() is None, "la copia nuova è uscita")
        esci_dal_menu_comando(s, seconda)


def scenario_barra_prima_della_shell(arg):
    """All'accesso il programma può partire prima della shell: la prima NIM_ADD fallisce.
    Il desktop di Wine nasce sempre con la sua area di notifica, che non si chiude, e la sua
    Explorer non annuncia TaskbarCreated: la shell qui è la guida, che si mette davanti a
    quella di Wine, rifiuta le icone finché non è pronta e poi fa come Explorer quando parte.
    Il programma non deve perdere la barra: alla fine l'icona c'è e il menu funziona."""
    with Scena(arg, "barra_prima_della_shell") as s:
        s.avvia_endpoint()
        richieste = os.path.join(s.cartella, "area.txt")
        cancello = os.path.join(s.cartella, "area-pronta")
        area = subprocess.Popen(
            ["wine", GUIDA_WIN, "area", "120", percorso_z(richieste), percorso_z(cancello)],
            env=s.env, cwd=s.cartella, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=s.registro_wine,
        )
        s.processi.append(area)
        pronti, _, _ = select.select([area.stdout], [], [], 60)
        verifica(pronti and area.stdout.readline().strip() == b"su",
                 "la shell finta non è partita")

        def righe_area():
            try:
                with open(richieste) as f:
                    return [r.split() for r in f.read().splitlines()]
            except FileNotFoundError:
                return []

        def aggiunte(riuscite):
            return [r for r in righe_area() if r[0] == str(NIM_ADD) and r[2] == riuscite]

        p = s.avvia()
        s.aspetta_servizio()
        verifica(s.guida("finestra", "30") == 0, "la finestra della barra non c'è")
        aspetta("una NIM_ADD rifiutata", lambda: aggiunte("0"), 30, 0.2)
        time.sleep(4)  # oltre un giro del timer dell'icona
        verifica(p.poll() is None, "senza shell il programma è uscito")
        verifica(s.guida("finestra", "0") == 0, "senza shell la finestra della barra è sparita")
        nota(f"senza shell: il programma gira, la finestra resta; {len(aggiunte('0'))} NIM_ADD "
             "rifiutate")

        open(cancello, "w").close()
        pronta = time.monotonic()
        aspetta("NIM_ADD riuscita dopo la shell", lambda: aggiunte("1"), 15, 0.2)
        nota(f"icona aggiunta {time.monotonic() - pronta:.2f} s dopo la shell")
        verifica(s.guida("icona") == 0, "l'area non conosce l'icona")
        aspetta_suggerimento_del_giro(s)
        time.sleep(4)
        verifica(len(aggiunte("1")) == 1 and righe_area()[-1][0] != str(NIM_ADD),
                 f"l'icona si riaggiunge ancora: {righe_area()}")
        verifica(s.guida("menu") == 0, "il menu non si è aperto")
        time.sleep(0.5)
        verifica(s.guida("ultima-voce") == 0, "nessun menu a cui mandare i tasti")
        stato, _ = aspetta_fine(p, 15)
        verifica(stato == 0, f"Esci dal menu: stato d'uscita {stato}")
        ultima = righe_area()[-1]
        verifica(ultima[0] == str(NIM_DELETE) and ultima[2] == "1",
                 f"l'icona non è stata tolta all'uscita: {righe_area()}")
        nota("icona arrivata dopo la shell; Esci dal suo menu: stato 0, icona tolta")


# Un file lasciato dove il programma è stato avviato, che se girasse lascerebbe un segno.
FILE_PIANTATO = '@echo off\r\necho %~n0> "{segno}"\r\n'


def scenario_file_piantati(arg):
    """Un claude.bat e un ping.bat nella cartella di lavoro del programma (e accanto al suo
    file): cmd li troverebbe prima di quelli veri, alla sonda della versione e alla
    cancellazione. Non devono girare mai."""
    with Scena(arg, "file_piantati") as s:
        segni = []
        for cartella in (s.cartella, s.cartella_programma):
            for nome in ("claude", "ping"):
                segno = os.path.join(cartella, f"eseguito-{nome}.txt")
                segni.append(segno)
                with open(os.path.join(cartella, f"{nome}.bat"), "w", newline="") as f:
                    f.write(FILE_PIANTATO.format(segno=percorso_z(segno)))
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta_stato("ok", 60)
        d = diagnostica()
        verifica(d["versione"] == "2.1.14",
                 f"versione {d['versione']!r}: non ha risposto il claude.cmd del PATH")
        disinstalla_e_controlla(s, p, {"Host": "localhost:8787"})
        eseguiti = [x for x in segni if os.path.exists(x)]
        verifica(not eseguiti, f"file piantati eseguiti: {eseguiti}")
        nota("versione dal claude.cmd del PATH, file cancellato, nessun file piantato eseguito")


def scenario_barra(arg):
    with Scena(arg, "barra") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(s.guida("finestra", "30") == 0, "la finestra della barra non c'è")
        # NIM_MODIFY riesce solo se l'area di notifica conosce l'icona: il NIM_ADD è riuscito.
        verifica(s.guida("icona") == 0, "l'area di notifica non conosce l'icona")
        aspetta("il ragno nell'area di notifica", lambda: s.schermata("barra.png") >= 20, 20, 0.5)
        verifica(s.guida("menu") == 0, "il menu non si è aperto")
        # Il menu si disegna e il suggerimento dell'icona compare mentre si fotografa: si guarda
        # finché il ragno si vede, e l'ultima schermata resta negli scatti anche se non si vede.
        aspetta("il ragno col menu aperto", lambda: s.schermata("barra-menu.png") >= 20, 10, 0.5)
        nota(f"schermata col menu aperto: {os.path.join(arg.scatti, 'barra-menu.png')}")
        # Freccia su e Invio: l'ultima voce del menu vero, "Esci".
        verifica(s.guida("ultima-voce") == 0, "nessun menu a cui mandare i tasti")
        stato, _ = aspetta_fine(p, 15)
        verifica(stato == 0, f"Esci dal menu: stato d'uscita {stato}")
        aspetta("il ragno tolto dall'area di notifica", lambda: s.schermata() == 0, 20, 0.5)
        s.schermata("barra-dopo-esci.png")
        verifica(s.valore_run() == VALORE_ATTESO, "Esci ha toccato il valore Run")
        nota("Esci dal menu: stato 0, icona tolta, valore Run rimasto")


def scenario_barra_stato(arg):
    """L'icona dice stato e numeri: prima del primo giro "Sto partendo…", dopo un giro riuscito
    i due percenti senza bollo; un 401 al giro del risveglio la fa dire "Chiave di Claude
    scaduta" coi numeri di prima, e il bollo rosso d'attenzione si vede nell'area di notifica."""
    with Scena(arg, "barra_stato", cancello_aperto=False) as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(s.guida("finestra", "30") == 0, "la finestra della barra non c'è")
        # Il finto claude.cmd non risponde finché il cancello è chiuso: il primo giro aspetta.
        aspetta("il suggerimento prima del primo giro",
                lambda: suggerimento(s) == "Ticchetto — Sto partendo…", 30, 0.2)
        s.apri_cancello()
        controlla_numeri(aspetta_stato("ok", 60), lavorando=False)
        aspetta("il suggerimento coi numeri",
                lambda: suggerimento(s) == "Ticchetto — sessione 38%, settimana 12%", 10, 0.2)
        aspetta("il ragno nell'area di notifica", lambda: s.schermata("barra-ok.png") >= 20, 20,
                0.5)
        verifica(s.schermata(contatore=rossi_nell_angolo) == 0, "il bollo senza motivo")
        nota("giro riuscito: suggerimento coi numeri, ragno senza bollo")

        s.rispondi(401, '{"error":"token scaduto"}')
        verifica(s.guida("ripresa") == 0, "WM_POWERBROADCAST non consegnato")
        aspetta_stato("chiave_scaduta", 15)
        aspetta("il suggerimento della chiave scaduta",
                lambda: suggerimento(s) ==
                "Ticchetto — Chiave di Claude scaduta (ultimi numeri: 38%, 12%)", 10, 0.2)
        aspetta("il bollo nell'area di notifica",
                lambda: s.schermata("barra-attenzione.png", rossi_nell_angolo) >= 6, 20, 0.5)
        nota("chiave scaduta: suggerimento col titolo della pagina, bollo rosso nell'icona "
             f"({os.path.join(arg.scatti, 'barra-attenzione.png')})")
        # Il giro del 401 avvisa anche col fumetto dell'icona, uno solo.
        aspetta("il fumetto della chiave scaduta",
                lambda: s.schermata("barra-fumetto.png", bianchi_sopra_la_barra) >= 2000, 20, 0.5)
        nota(f"fumetto della chiave scaduta ({os.path.join(arg.scatti, 'barra-fumetto.png')})")
        esci_dal_menu_comando(s, p)


def disinstalla_e_controlla(s, p, intestazioni):
    # La cartella di stato nasce all'avvio; la disinstallazione la toglie.
    verifica(os.path.isdir(s.stato), f"nessuna cartella di stato {s.stato}")
    stato, testa, corpo = disinstalla(intestazioni)
    risposto = time.monotonic()
    verifica(stato == 200, f"POST /disinstalla: status {stato}, {corpo!r}")
    verifica("Ticchetto disinstallato" in corpo, f"pagina di riuscita inattesa: {corpo!r}")
    verifica(testa.get("content-type") == "text/html; charset=utf-8",
             f"Content-Type {testa.get('content-type')!r}")
    verifica(s.valore_run() is None, "dopo la disinstallazione il valore Run c'è ancora")
    verifica(not os.path.exists(s.stato), "dopo la disinstallazione la cartella di stato c'è ancora")
    codice, finito = aspetta_fine(p, 20)
    nota(f"processo finito {finito - risposto:.2f} s dopo la risposta, stato {codice}")
    verifica(codice == 0, f"stato d'uscita {codice}")
    verifica(1.5 <= finito - risposto <= 6.0,
             f"il processo è finito {finito - risposto:.2f} s dopo la risposta, non circa 2")
    verifica(os.path.exists(s.programma), "il file è sparito prima della fine del processo")
    aspetta("il file del programma cancellato", lambda: not os.path.exists(s.programma), 40, 0.2)
    nota(f"file cancellato {time.monotonic() - finito:.2f} s dopo la fine del processo")
    verifica(s.valore_run() is None, "il valore Run è tornato")


def scenario_disinstalla(arg):
    with Scena(arg, "disinstalla") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta("valore Run scritto", lambda: s.valore_run() == VALORE_ATTESO, 30)
        verifica(s.guida("finestra", "30") == 0, "la finestra della barra non c'è")
        # Come il modulo della pagina di conferma aperta dal browser del PC.
        disinstalla_e_controlla(s, p, {"Host": "localhost:8787", "Origin": PAGINA_STATO})


def scenario_disinstalla_senza_valore(arg):
    with Scena(arg, "disinstalla_senza_valore") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta("valore Run scritto", lambda: s.valore_run() == VALORE_ATTESO, 30)
        s.togli_valore_run()
        disinstalla_e_controlla(s, p, {"Host": "localhost:8787"})


def scenario_disinstalla_rifiutata(arg):
    with Scena(arg, "disinstalla_rifiutata") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta("valore Run scritto", lambda: s.valore_run() == VALORE_ATTESO, 30)

        stato, testa, corpo = disinstalla({"Host": "localhost:8787",
                                             "Origin": "http://evil.example"})
        verifica(stato == 403, f"POST da un altro sito: status {stato}")
        verifica(testa.get("content-type") == "text/plain; charset=utf-8",
                 f"POST da un altro sito: Content-Type {testa.get('content-type')!r}")
        nota(f"POST da un altro sito: 403 {corpo.strip()!r}")

        ip = diagnostica()["ip"]
        if ip:
            # Dall'indirizzo di rete del PC, come arriverebbe un altro apparecchio: il pacchetto
            # non esce dalla macchina, ma il programma vede un mittente che non è loopback.
            stato, _, corpo = chiedi("POST", "/disinstalla", {"Host": f"{ip}:8787"}, ospite=ip,
                                     sorgente=ip)
            corpo = corpo.decode()
            verifica(stato == 403, f"POST da {ip}: status {stato}")
            verifica(corpo == "La disinstallazione si fa dal PC su cui gira il Ticchetto.\n",
                     f"POST da {ip}: {corpo!r}")
            nota(f"POST da {ip}: 403")
        else:
            print("SALTATO: nessun indirizzo IPv4 non di loopback su questa macchina, niente "
                  "POST da un altro indirizzo", flush=True)

        # Oltre i due secondi del compito d'uscita: nulla deve essersi mosso.
        time.sleep(4)
        verifica(p.poll() is None, "il processo è finito dopo un POST rifiutato")
        verifica(s.valore_run() == VALORE_ATTESO, "un POST rifiutato ha tolto il valore Run")
        verifica(os.path.exists(s.programma), "un POST rifiutato ha cancellato il file")
        uso()
        esci_dal_menu_comando(s, p)


def scenario_senza_barra(arg):
    # Con il driver grafico "null" non c'è area di notifica: l'icona non entra mai.
    with Scena(arg, "senza_barra", grafica="null") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        # La finestra c'è, ma nessuna area di notifica accetta l'icona: la barra riprova.
        verifica(s.guida("icona") == 1, "senza grafica l'area di notifica conosce l'icona")
        uso = aspetta_stato("ok", 60)
        controlla_numeri(uso, lavorando=False)
        nota("senza barra: il servizio e il ciclo vanno; ora la disinstallazione")
        disinstalla_e_controlla(s, p, {"Host": "localhost:8787"})


def scenario_sessione_a_riposo(arg):
    """La finestra di cinque ore a riposo (five_hour null): il giro riesce, la sessione è 0
    senza azzeramento, la settimana ha i suoi numeri e la pagina dice che va tutto bene."""
    with Scena(arg, "sessione_a_riposo") as s:
        s.rispondi(200, json.dumps({
            "five_hour": None,
            "seven_day": {"utilization": 12.0, "resets_at": SI_AZZERA_7G},
        }))
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        uso = aspetta_stato("ok", 60)
        verifica(uso["sessione_5h"] == {"percento": 0, "si_azzera": None},
                 f"sessione_5h inattesa: {uso['sessione_5h']}")
        verifica(uso["settimana"] == {"percento": 12, "si_azzera": SI_AZZERA_7G},
                 f"settimana inattesa: {uso['settimana']}")
        titolo = semaforo_della_pagina(arg.chromium, arg.cartella)
        verifica(titolo == "✅ Tutto ok", f"la pagina dice {titolo!r} invece di Tutto ok")
        verifica(s.richieste() == [RICHIESTA_USO], f"richieste al finto: {s.richieste()}")
        nota(f"sessione a riposo: {uso}; la pagina dice {titolo!r}")
        esci_dal_menu_comando(s, p)


def scenario_endpoint_in_errore(arg):
    """Dopo un giro riuscito: 401, poi 429 con Retry-After: 1, poi una risposta che non è JSON.
    I giri si aspettano davvero (60 s dopo la riuscita, 60 dopo il primo fallimento, 1 + 30
    dopo il 429): in un processo solo, perché i numeri dell'ultima riuscita restano solo lì."""
    with Scena(arg, "endpoint_in_errore") as s:
        s.avvia_endpoint()
        s.avvia()
        s.aspetta_servizio()

        def richiesta_numero(n, entro):
            return aspetta(f"richiesta {n} al finto endpoint",
                           lambda: len(s.richieste()) >= n and time.monotonic(), entro, 0.2)

        t = richiesta_numero(1, 60)
        riuscita = aspetta_stato("ok", 30)
        controlla_numeri(riuscita, lavorando=False)
        nota("giro 1: ok")

        # Per ogni giro: risposta del finto, parola attesa, attesa scelta dopo quel giro (il 429
        # conta fra i fallimenti di fila: dopo il terzo sono 240 s), intervallo atteso dalla
        # richiesta precedente (da, a).
        passi = [
            ((401, '{"error":"token scaduto"}'), "chiave_scaduta", 60, (55, 80)),
            ((429, '{"error":"rallenta"}', ("Content-Type: application/json", "Retry-After: 1")),
             "troppe_richieste", 31, (55, 80)),
            ((200, "<html>non è JSON</html>", ("Content-Type: text/html",)), "errore", 240,
             (27, 45)),
        ]
        for n, (risposta, parola, attesa, (da, a)) in enumerate(passi, start=2):
            s.rispondi(*risposta)
            arrivo = richiesta_numero(n, 100)
            verifica(da <= arrivo - t <= a,
                     f"richiesta {n} dopo {arrivo - t:.1f} s dalla precedente, attesi {da}-{a}")
            uso = aspetta_stato(parola, 30)
            for campo in ("sessione_5h", "settimana", "aggiornato", "lavorando"):
                verifica(uso[campo] == riuscita[campo],
                         f"{parola}: {campo} {uso[campo]!r} invece di {riuscita[campo]!r}")
            d = diagnostica()
            verifica(d["prossimo_tentativo"] in prossimo_tentativo_atteso(attesa),
                     f"{parola}: prossimo_tentativo {d['prossimo_tentativo']!r}, atteso fra "
                     f"{sorted(prossimo_tentativo_atteso(attesa))}")
            nota(f"giro {n}: {parola} dopo {arrivo - t:.1f} s; prossimo {d['prossimo_tentativo']}")
            t = arrivo
        richieste = s.richieste()
        verifica(all(r == RICHIESTA_USO for r in richieste),
                 f"richieste al finto endpoint: {richieste}")


def scenario_cartella_claude(arg):
    """Claude Code spostato con CLAUDE_CONFIG_DIR (un percorso assoluto di Windows, con blank):
    la chiave si legge da lì, e la casa senza credenziali non conta."""
    with Scena(arg, "cartella_claude", chiave=False) as s:
        cartella_win = r"C:\Dati di Claude\profilo 2"
        s.scrivi_chiave("token-spostato", os.path.join(s.prefisso, "drive_c", "Dati di Claude",
                                                        "profilo 2"))
        verifica(not os.path.exists(s.claude), "la casa ha ancora la cartella .claude")
        s.env["CLAUDE_CONFIG_DIR"] = cartella_win + "\\"
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(diagnostica()["credenziali_trovate"] is True,
                 f"credenziali non trovate in {cartella_win}: {diagnostica()}")
        controlla_numeri(aspetta_stato("ok", 60), lavorando=False)
        verifica(s.richieste() == [RICHIESTA_USO], f"richieste al finto: {s.richieste()}")
        nota(f"CLAUDE_CONFIG_DIR={cartella_win}\\: chiave letta da lì, numeri al primo giro")
        esci_dal_menu_comando(s, p)


def richieste_dopo(s, quante, entro, descrizione):
    """Aspetta che il finto abbia visto più di `quante` richieste; rende i secondi d'attesa."""
    inizio = time.monotonic()
    aspetta(descrizione, lambda: len(s.richieste()) > quante, entro, 0.1)
    return time.monotonic() - inizio


def scenario_chiave_rinnovata(arg):
    """Un 401, poi Claude Code riscrive il file con la stessa chiave (nessuna richiesta: il
    token è quello rifiutato), poi la rinnova per rinomina: i numeri tornano entro 5 s, senza
    aspettare il minuto dell'attesa dopo l'errore."""
    with Scena(arg, "chiave_rinnovata") as s:
        s.rispondi(401, '{"error":"token scaduto"}')
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta_stato("chiave_scaduta", 60)
        prima = len(s.richieste())
        s.rispondi(200, CORPO_OK)

        s.scrivi_chiave("token-delle-prove")
        time.sleep(4)
        verifica(len(s.richieste()) == prima,
                 f"richiesta col token rifiutato dopo la riscrittura: {s.richieste()}")
        nota("stessa chiave riscritta: nessuna richiesta in 4 s")

        rinnovata = time.monotonic()
        s.scrivi_chiave("token-rinnovato")
        richiesta = richieste_dopo(s, prima, 5, "la richiesta con la chiave rinnovata")
        uso = aspetta_stato("ok", max(0.5, 5 - (time.monotonic() - rinnovata)))
        nota(f"chiave rinnovata: richiesta dopo {richiesta:.2f} s, numeri dopo "
             f"{time.monotonic() - rinnovata:.2f} s")
        controlla_numeri(uso, lavorando=False)
        verifica(len(s.richieste()) == prima + 1, f"richieste al finto: {s.richieste()}")
        esci_dal_menu_comando(s, p)


def scenario_chiave_creata(arg):
    """Claude Code installato dopo il programma: né cartella .claude né chiave all'avvio. Il
    primo accesso le crea; i numeri arrivano entro 5 s, non al prossimo tentativo."""
    with Scena(arg, "chiave_creata", chiave=False) as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        verifica(diagnostica()["credenziali_trovate"] is False,
                 f"credenziali trovate senza file: {diagnostica()}")
        aspetta_stato("errore", 60)
        verifica(s.richieste() == [], f"richieste senza chiave: {s.richieste()}")
        time.sleep(2)

        creata = time.monotonic()
        s.scrivi_chiave("token-nuovo")
        richiesta = richieste_dopo(s, 0, 5, "la richiesta con la chiave nuova")
        uso = aspetta_stato("ok", max(0.5, 5 - (time.monotonic() - creata)))
        nota(f"chiave creata dopo l'avvio: richiesta dopo {richiesta:.2f} s, numeri dopo "
             f"{time.monotonic() - creata:.2f} s")
        controlla_numeri(uso, lavorando=False)
        aspetta("le credenziali trovate in diagnostica",
                lambda: diagnostica()["credenziali_trovate"] is True, 5, 0.2)
        esci_dal_menu_comando(s, p)


def scenario_ripresa(arg):
    """Il PC si risveglia: Windows manda WM_POWERBROADCAST (PBT_APMRESUMEAUTOMATIC) alla
    finestra della barra, Wine non lo fa mai e lo manda la guida. Un giro entro 10 s, molto
    prima del minuto dell'attesa normale."""
    with Scena(arg, "ripresa") as s:
        s.avvia_endpoint()
        p = s.avvia()
        s.aspetta_servizio()
        aspetta_stato("ok", 60)
        verifica(s.guida("finestra", "30") == 0, "la finestra della barra non c'è")
        prima = len(s.richieste())
        time.sleep(3)
        verifica(len(s.richieste()) == prima, f"un giro prima del risveglio: {s.richieste()}")

        verifica(s.guida("ripresa") == 0, "WM_POWERBROADCAST non consegnato")
        secondi = richieste_dopo(s, prima, 10, "un giro dopo il risveglio")
        nota(f"risveglio: il finto ha visto il giro dopo {secondi:.2f} s")
        verifica(s.richieste()[-1] == RICHIESTA_USO, f"richiesta inattesa: {s.richieste()}")
        d = diagnostica()
        verifica(d["prossimo_tentativo"] in prossimo_tentativo_atteso(60),
                 f"prossimo_tentativo {d['prossimo_tentativo']!r} dopo il giro del risveglio")
        esci_dal_menu_comando(s, p)


SCENARI = {
    "avvio": scenario_avvio,
    "limiti": scenario_limiti,
    "accesso": scenario_accesso,
    "seconda_copia": scenario_seconda_copia,
    "porta_occupata": scenario_porta_occupata,
    "riavvio_dopo_esci": scenario_riavvio_dopo_esci,
    "file_piantati": scenario_file_piantati,
    "barra_prima_della_shell": scenario_barra_prima_della_shell,
    "barra": scenario_barra,
    "barra_stato": scenario_barra_stato,
    "disinstalla": scenario_disinstalla,
    "disinstalla_senza_valore": scenario_disinstalla_senza_valore,
    "disinstalla_rifiutata": scenario_disinstalla_rifiutata,
    "senza_barra": scenario_senza_barra,
    "endpoint_in_errore": scenario_endpoint_in_errore,
    "sessione_a_riposo": scenario_sessione_a_riposo,
    "cartella_claude": scenario_cartella_claude,
    "chiave_rinnovata": scenario_chiave_rinnovata,
    "chiave_creata": scenario_chiave_creata,
    "ripresa": scenario_ripresa,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cartella", required=True, help="cartella di lavoro nella build")
    p.add_argument("--porta-endpoint", type=int, required=True)
    p.add_argument("--programma", required=True)
    p.add_argument("--finto-endpoint", required=True, help="il finto di Linux, che sa il TLS")
    p.add_argument("--certificati", required=True)
    p.add_argument("--script-certificati", required=True)
    p.add_argument("--promtool", default="promtool")
    p.add_argument("--fidati", required=True)
    p.add_argument("--chromium", default="chromium")
    p.add_argument("--finto-powershell", required=True)
    p.add_argument("--guida", required=True)
    p.add_argument("scenario", choices=["modello", *SCENARI])
    arg = p.parse_args()
    arg.scatti = os.path.join(arg.cartella, "scatti")
    if arg.scenario == "modello":
        return esegui(lambda: prepara_modello(arg), arg.scenario)
    return esegui(lambda: SCENARI[arg.scenario](arg), arg.scenario)


if __name__ == "__main__":
    sys.exit(main())
