"""Ciò che le prove da capo a fondo del programma intero hanno in comune, sotto Wine
(programma/programma.py) e su Linux (linux/linux.py): i documenti e le risposte attese, le
richieste HTTP al programma, le attese, il finto endpoint in TLS e la pagina in Chromium. Solo
la libreria standard di Python."""

import argparse
import datetime
import errno
import http.client
import html
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

PORTA = 8787
PAGINA_STATO = "http://localhost:8787"

DOCUMENTO_AVVIO = (
    '{"sessione_5h":{"percento":null,"si_azzera":null},'
    '"settimana":{"percento":null,"si_azzera":null},'
    '"lavorando":false,"aggiornato":null,"stato":"avvio"}\n'
)
SI_AZZERA_5H = "2026-12-15T23:00:00.000000+00:00"
SI_AZZERA_7G = "2026-12-20T08:00:00.000000+00:00"
# 37.5 si arrotonda a 38 (le metà via dallo zero), 12.4 a 12.
CORPO_OK = json.dumps(
    {
        "five_hour": {"utilization": 37.5, "resets_at": SI_AZZERA_5H},
        "seven_day": {"utilization": 12.4, "resets_at": SI_AZZERA_7G},
        "extra_usage": None,
    }
)
# Una risposta con tutti i limiti dell'account, come l'endpoint li manda: la settimana del solo
# Sonnet e un limite d'un modello che nessuna chiave piatta copre.
SI_AZZERA_SONNET = "2026-12-20T08:00:01.100000+00:00"
SI_AZZERA_FABLE = "2026-12-20T08:00:00+00:00"
CORPO_LIMITI = json.dumps(
    {
        "five_hour": {"utilization": 19.0, "resets_at": SI_AZZERA_5H},
        "seven_day": {"utilization": 45.0, "resets_at": SI_AZZERA_7G},
        "seven_day_oauth_apps": None,
        "seven_day_opus": None,
        "seven_day_sonnet": {"utilization": 2.0, "resets_at": SI_AZZERA_SONNET},
        "extra_usage": {"is_enabled": False, "monthly_limit": None, "used_credits": None,
                        "utilization": None},
        "limits": [
            {"kind": "session", "group": "session", "percent": 19, "scope": None},
            {"kind": "weekly_all", "group": "weekly", "percent": 45, "scope": None},
            {"kind": "weekly_scoped", "group": "weekly", "percent": 52,
             "resets_at": SI_AZZERA_FABLE,
             "scope": {"model": {"id": None, "display_name": "Fable"}}, "is_active": True},
        ],
    }
)
LIMITI_AVVIO = '{"limiti":[],"extra":null,"aggiornato":null,"stato":"avvio"}\n'
# I limiti che CORPO_LIMITI dà, nell'ordine: chiave, etichetta, percento, azzeramento.
LIMITI_ATTESI = [
    ("five_hour", "Sessione (5 ore)", 19, SI_AZZERA_5H),
    ("seven_day", "Settimana", 45, SI_AZZERA_7G),
    ("seven_day_sonnet", "Settimana, solo Sonnet", 2, SI_AZZERA_SONNET),
    ("weekly_scoped:Fable", "Settimana, solo Fable", 52, SI_AZZERA_FABLE),
]

# Quel che il finto annota di ogni giro: il token c'è, lo User-Agent è uno solo ed è il nostro.
RICHIESTA_USO = "GET /api/oauth/usage authorization=si user-agent=claude-code/2.1.14"
ORA_LOCALE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")


class Fallita(Exception):
    pass


def verifica(condizione, messaggio):
    if not condizione:
        raise Fallita(messaggio)


INIZIO = time.monotonic()


def nota(testo):
    print(f"[{time.monotonic() - INIZIO:7.2f}] {testo}", flush=True)


def aspetta(descrizione, funzione, entro, passo=0.1):
    """Richiama `funzione` finché dà un valore vero; lo rende, o fallisce dopo `entro` secondi."""
    fine = time.monotonic() + entro
    errore = None
    while True:
        try:
            valore = funzione()
        except (OSError, http.client.HTTPException) as e:
            valore, errore = None, e
        if valore:
            return valore
        if time.monotonic() > fine:
            altro = f" (ultimo errore: {errore})" if errore else ""
            raise Fallita(f"{descrizione}: non è successo entro {entro} s{altro}")
        time.sleep(passo)



def chiedi(metodo, percorso, intestazioni=None, ospite="127.0.0.1", sorgente=None, timeout=10):
    """Una richiesta HTTP al programma: (status, intestazioni minuscole, corpo)."""
    conn = http.client.HTTPConnection(
        ospite, PORTA, timeout=timeout, source_address=(sorgente, 0) if sorgente else None
    )
    try:
        corpo = b"" if metodo == "POST" else None
        conn.request(metodo, percorso, body=corpo, headers=intestazioni or {})
        r = conn.getresponse()
        dati = r.read()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, dati
    finally:
        conn.close()


def legabile(porta, indirizzi, riusa=False):
    """Se un ascolto riuscirebbe adesso su `porta`. Senza SO_REUSEADDR, come quelli del programma
    e del finto sotto Wine, fallisce anche per le connessioni rimaste in TIME_WAIT; con
    (`riusa`), come su Linux, solo per un ascolto vivo."""
    for indirizzo in indirizzi:
        famiglia = socket.AF_INET6 if ":" in indirizzo else socket.AF_INET
        try:
            prova = socket.socket(famiglia, socket.SOCK_STREAM)
        except OSError:
            continue  # niente IPv6 su questa macchina
        with prova:
            if riusa:
                prova.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if famiglia == socket.AF_INET6 and indirizzo == "::":
                prova.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            try:
                prova.bind((indirizzo, porta))
            except OSError as e:
                if e.errno == errno.EADDRNOTAVAIL:
                    continue
                return False
    return True


def aspetta_porta_legabile(porta, indirizzi, riusa=False):
    if not legabile(porta, indirizzi, riusa):
        nota(f"la porta {porta} non si lega ancora (TIME_WAIT di una scena prima?): aspetto")
        aspetta(f"porta {porta} di nuovo legabile", lambda: legabile(porta, indirizzi, riusa),
                90, 1)


def porta_libera(porta):
    for indirizzo in ("127.0.0.1", "::1"):
        try:
            with socket.create_connection((indirizzo, porta), timeout=1):
                return False
        except OSError:
            pass
    return True



def prossimo_tentativo_atteso(attesa, scarto=5):
    """Le ore:minuti possibili per un giro pubblicato adesso, a meno di `scarto` secondi."""
    adesso = time.time()
    return {
        datetime.datetime.fromtimestamp(adesso + attesa + d).strftime("%H:%M")
        for d in (-scarto, 0, scarto)
    }


def controlla_numeri(uso, lavorando):
    verifica(uso["sessione_5h"] == {"percento": 38, "si_azzera": SI_AZZERA_5H},
             f"sessione_5h inattesa: {uso['sessione_5h']}")
    verifica(uso["settimana"] == {"percento": 12, "si_azzera": SI_AZZERA_7G},
             f"settimana inattesa: {uso['settimana']}")
    verifica(uso["lavorando"] is lavorando, f"lavorando {uso['lavorando']} invece di {lavorando}")
    verifica(isinstance(uso["aggiornato"], str) and ORA_LOCALE.match(uso["aggiornato"]),
             f"aggiornato inatteso: {uso['aggiornato']!r}")



def semaforo_della_pagina(chromium, cartella):
    """Il titolo che la pagina di stato mostra dopo che il suo script ha letto i documenti: la
    pagina vera in Chromium senza testa, col tempo virtuale che lascia finire le fetch."""
    r = subprocess.run(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
         "--no-first-run", f"--user-data-dir={os.path.join(cartella, 'chromium')}",
         "--virtual-time-budget=10000", "--dump-dom", PAGINA_STATO + "/"],
        capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL,
    )
    verifica(r.returncode == 0, f"chromium: stato {r.returncode}: {r.stderr[-500:]!r}")
    trovato = re.search(r'<div id="semaforo"[^>]*>([^<]*)</div>', r.stdout)
    verifica(trovato, f"nessun semaforo nella pagina: {r.stdout[:500]!r}")
    return trovato.group(1)


def controlla_schede_dei_limiti(chromium, cartella):
    """La pagina vera, in Chromium senza testa, dopo un giro sulla risposta d'esempio: una scheda
    per limite (le due finestre, la settimana del solo Sonnet e il limite del modello) e un
    grafico per ciascuna, disegnati dal suo script con /limiti.json e /storico.json."""
    r = subprocess.run(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
         "--no-first-run", f"--user-data-dir={os.path.join(cartella, 'chromium-limiti')}",
         "--virtual-time-budget=10000", "--dump-dom", PAGINA_STATO + "/"],
        capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL,
    )
    verifica(r.returncode == 0, f"chromium: stato {r.returncode}: {r.stderr[-500:]!r}")
    inizio = r.stdout.find('<div id="limiti"')
    verifica(inizio >= 0, f"nessun contenitore dei limiti nella pagina: {r.stdout[:500]!r}")
    parte = r.stdout[inizio:]
    etichette = [html.unescape(e) for e in
                 re.findall(r'<span class="etichetta"[^>]*>([^<]*)</span>', parte)]
    grafici = parte.count("<svg")
    attese = ["Sessione (5 ore)", "Settimana", "Settimana, solo Sonnet", "Settimana, solo Fable"]
    verifica(etichette == attese, f"schede dei limiti nella pagina: {etichette}")
    verifica(grafici >= len(attese), f"grafici nella pagina: {grafici}")
    nota(f"pagina: {len(etichette)} schede dei limiti, {grafici} grafici")


def scrivi_risposta(file, stato, corpo, intestazioni=("Content-Type: application/json",)):
    """La risposta che il finto endpoint darà dalla prossima richiesta in poi."""
    testo = f"{stato}\n" + "".join(i + "\n" for i in intestazioni) + "\n" + corpo
    provvisorio = file + ".nuovo"
    with open(provvisorio, "w", newline="") as f:
        f.write(testo)
    os.replace(provvisorio, file)


def righe_del_file(file):
    try:
        with open(file, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def avvia_finto_endpoint(finto, porta, risposta_file, richieste_file, certificati, cartella,
                         errori, riusa=False):
    """Il finto di Linux in TLS col certificato valido per localhost; il processo, già pronto.
    `riusa` se il finto lega con SO_REUSEADDR (su Linux, non sotto Wine)."""
    aspetta_porta_legabile(porta, ("127.0.0.1", "::1"), riusa)
    certificato = os.path.join(certificati, "valido")
    processo = subprocess.Popen(
        [finto, "--porta", str(porta), "--risposta", risposta_file, "--registro", richieste_file,
         "--certificato", certificato + ".pem", "--chiave", certificato + ".chiave"],
        cwd=cartella, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errori,
    )
    pronti, _, _ = select.select([processo.stdout], [], [], 60)
    riga = processo.stdout.readline().decode(errors="replace").strip() if pronti else ""
    if riga != f"pronto {porta}":
        processo.kill()
        processo.wait()
        raise Fallita(f"il finto endpoint non è partito (porta {porta} occupata?): {riga!r}")
    return processo


def aspetta_primo_200(avviato, entro):
    """Aspetta il primo 200 su /uso.json; rende i secondi da `avviato` e il documento."""
    def uso_se_200():
        stato, _, corpo = chiedi("GET", "/uso.json", timeout=2)
        return corpo if stato == 200 else None

    risposta = aspetta("primo 200 su /uso.json", uso_se_200, entro, 0.01)
    return time.monotonic() - avviato, risposta


def uso():
    stato, intestazioni, corpo = chiedi("GET", "/uso.json")
    verifica(stato == 200, f"/uso.json: status {stato}")
    verifica(intestazioni.get("content-type") == "application/json",
             f"/uso.json: Content-Type {intestazioni.get('content-type')!r}")
    verifica(corpo.endswith(b"}\n"), f"/uso.json senza a capo finale: {corpo!r}")
    return json.loads(corpo)


def limiti():
    """/limiti.json come testo: JSON, un solo a capo in fondo."""
    stato, intestazioni, corpo = chiedi("GET", "/limiti.json")
    verifica(stato == 200, f"/limiti.json: status {stato}")
    verifica(intestazioni.get("content-type") == "application/json",
             f"/limiti.json: Content-Type {intestazioni.get('content-type')!r}")
    verifica(corpo.endswith(b"}\n") and corpo.count(b"\n") == 1,
             f"/limiti.json senza un solo a capo finale: {corpo!r}")
    return corpo.decode("utf-8")


def controlla_limiti_della_risposta(testo, stato="ok"):
    """Il documento dei limiti di CORPO_LIMITI: le chiavi nel loro ordine, i quattro limiti."""
    d = json.loads(testo)
    verifica(list(d) == ["limiti", "extra", "aggiornato", "stato"], f"chiavi: {list(d)}")
    trovati = [(l["chiave"], l["etichetta"], l["percento"], l["si_azzera"]) for l in d["limiti"]]
    verifica(trovati == LIMITI_ATTESI, f"limiti: {trovati}")
    for l in d["limiti"]:
        verifica(list(l) == ["chiave", "etichetta", "percento", "si_azzera", "al_limite",
                             "gravita"],
                 f"chiavi di un limite: {list(l)}")
        verifica(l["al_limite"] is None, f"al limite dopo un giro solo: {l}")
        verifica(l["gravita"] is None, f"gravità senza una voce che la dia: {l}")
    verifica(d["extra"] is None, f"extra: {d['extra']}")
    verifica(ORA_LOCALE.match(d["aggiornato"] or ""), f"aggiornato: {d['aggiornato']!r}")
    verifica(d["stato"] == stato, f"stato: {d['stato']!r}")


def controlla_metriche(promtool, attese):
    """/metrics: il formato di testo di Prometheus, che promtool accetta, con le righe attese."""
    stato, intestazioni, corpo = chiedi("GET", "/metrics")
    verifica(stato == 200, f"/metrics: status {stato}")
    verifica(intestazioni.get("content-type") == "text/plain; version=0.0.4",
             f"/metrics: Content-Type {intestazioni.get('content-type')!r}")
    controllo = subprocess.run([promtool, "check", "metrics"], input=corpo,
                               capture_output=True, timeout=30)
    verifica(controllo.returncode == 0,
             f"promtool check metrics: {controllo.stdout!r} {controllo.stderr!r}\n{corpo!r}")
    righe = corpo.decode("utf-8").splitlines()
    for riga in attese:
        verifica(riga in righe, f"/metrics senza {riga!r}: {righe}")
    return righe


def storico():
    """I punti di /storico.json, controllati nella forma: JSON, un a capo in fondo."""
    stato, intestazioni, corpo = chiedi("GET", "/storico.json")
    verifica(stato == 200, f"/storico.json: status {stato}")
    verifica(intestazioni.get("content-type") == "application/json",
             f"/storico.json: Content-Type {intestazioni.get('content-type')!r}")
    verifica(corpo.endswith(b"}\n"), f"/storico.json senza a capo finale: {corpo!r}")
    return json.loads(corpo)["punti"]


def diagnostica():
    stato, _, corpo = chiedi("GET", "/diagnostica")
    verifica(stato == 200, f"/diagnostica: status {stato}")
    return json.loads(corpo)


def aspetta_stato(parola, entro):
    def con_quello_stato():
        u = uso()
        return u if u["stato"] == parola else None

    return aspetta(f'stato "{parola}" su /uso.json', con_quello_stato, entro, 0.2)


def aspetta_fine(processo, entro):
    """Lo stato d'uscita del processo (sotto Wine quello di `wine`), e l'istante della fine."""
    try:
        stato = processo.wait(timeout=entro)
    except subprocess.TimeoutExpired:
        raise Fallita(f"il processo gira ancora dopo {entro} s")
    return stato, time.monotonic()


def disinstalla(intestazioni):
    """POST /disinstalla: lo status, le intestazioni e il corpo come testo."""
    stato, testa, corpo = chiedi("POST", "/disinstalla", intestazioni)
    return stato, testa, corpo.decode("utf-8", errors="replace")


def controlla_diagnostica_iniziale(d):
    """La diagnostica prima del primo giro: le credenziali ci sono, versione e prossimo tentativo
    ancora vuoti, l'URL del gadget fatto dall'indirizzo."""
    verifica(d["credenziali_trovate"] is True, f"credenziali non trovate: {d}")
    verifica(d["versione"] == "" and d["prossimo_tentativo"] == "",
             f"diagnostica prima del primo giro: {d}")
    verifica(d["url_gadget"] == (f"http://{d['ip']}:8787/uso.json" if d["ip"] else ""),
             f"url_gadget e ip non si accordano: {d}")


def argomenti_del_pilota(descrizione):
    """Il parser degli argomenti che CMake dà a ogni pilota del programma Linux
    (`pilota_argomenti` di e2e/linux/CMakeLists.txt); ogni pilota vi aggiunge i suoi."""
    p = argparse.ArgumentParser(description=descrizione)
    p.add_argument("--cartella", required=True, help="cartella di lavoro nella build")
    p.add_argument("--porta-endpoint", type=int, required=True)
    p.add_argument("--programma", required=True)
    p.add_argument("--finto-endpoint", required=True)
    p.add_argument("--certificati", required=True)
    p.add_argument("--chromium", default="chromium")
    p.add_argument("--versione", required=True, help="la versione del progetto")
    p.add_argument("--promtool", default="promtool")
    return p


def esegui(funzione, nome):
    """Lo scenario `funzione`: 0 se riesce, 1 se fallisce, col perché in fondo all'uscita."""
    # Un TERM (CTest allo scadere del tempo) chiude la scena come un errore qualunque.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        funzione()
    except Fallita as e:
        print(f"FALLITA: {e}", flush=True)
        return 1
    except subprocess.TimeoutExpired as e:
        print(f"FALLITA: {' '.join(map(str, e.cmd))} non è finito entro {e.timeout} s", flush=True)
        return 1
    nota(f"{nome}: riuscita")
    return 0
