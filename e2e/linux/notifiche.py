#!/usr/bin/env python3
"""Le notifiche del desktop col vero ticchetto: un bus di sessione suo in $XDG_RUNTIME_DIR/bus
(dove un servizio dell'utente lo trova, senza DBUS_SESSION_BUS_ADDRESS) e un servizio delle
notifiche finto, in Python con python3-dbus, che annota ogni chiamata a Notify.

La sessione passa per 79, 81, 83 e 96 % con un riavvio del programma fra un giro e l'altro
(la storia li lega), poi una finestra nuova arriva all'85 %, poi due 401 di fila: le notifiche
sono esattamente quelle dell'80, del 95, dell'80 della finestra nuova e della chiave scaduta,
coi testi e i limiti di /limiti.json, e nessuna porta il token.

Uso: notifiche.py con gli argomenti di linux.py, senza scenario.
"""

import datetime
import json
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from linux import TOKEN, Scena, sostituisci_credenziali  # noqa: E402
from comune import (  # noqa: E402
    argomenti_del_pilota,
    Fallita, aspetta, esegui, limiti, nota, righe_del_file, uso, verifica)

# python3-dbus e python3-gi sono di Debian: il python3 in testa al PATH può non averli.
PYTHON_DEBIAN = "/usr/bin/python3"

SERVIZIO = r"""
import json, sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
annotate = sys.argv[1]


def valore(v):
    if isinstance(v, dbus.Byte):
        return ["byte", int(v)]
    return [type(v).__name__, str(v)]


class Notifiche(dbus.service.Object):
    conto = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u", message_keyword="messaggio")
    def Notify(self, app, sostituisce, icona, titolo, corpo, azioni, suggerimenti, scadenza,
               messaggio):
        voce = {"firma": messaggio.get_signature(), "app": str(app),
                "replaces_id": int(sostituisce), "app_icon": str(icona), "summary": str(titolo),
                "body": str(corpo), "actions": [str(a) for a in azioni],
                "hints": {str(k): valore(v) for k, v in suggerimenti.items()},
                "expire_timeout": int(scadenza)}
        with open(annotate, "a", encoding="utf-8") as f:
            f.write(json.dumps(voce, ensure_ascii=False) + "\n")
        Notifiche.conto += 1
        return Notifiche.conto


nome = dbus.service.BusName("org.freedesktop.Notifications", bus)
Notifiche(bus, "/org/freedesktop/Notifications")
print("pronto", flush=True)
GLib.MainLoop().run()
"""

GIORNI = ["lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"]
MESI = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
        "settembre", "ottobre", "novembre", "dicembre"]
CHIAVE = ("Chiave di Claude scaduta",
          "Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola.")


def iso(secondi):
    return datetime.datetime.fromtimestamp(secondi, datetime.timezone.utc).isoformat()


def corpo(percento, azzera):
    return json.dumps({
        "five_hour": {"utilization": percento, "resets_at": iso(azzera)},
        "seven_day": {"utilization": 10.0, "resets_at": iso(azzera + 3 * 86400)},
    })


def giorno(quando, adesso):
    if quando.date() == adesso.date():
        return "oggi"
    if quando.date() == adesso.date() + datetime.timedelta(days=1):
        return "domani"
    return f"{GIORNI[quando.weekday()]} {quando.day} {MESI[quando.month - 1]}"


def corpo_atteso(limite):
    """Il corpo della notifica per un limite di /limiti.json, con le parole della scheda."""
    adesso = datetime.datetime.now().astimezone()
    azzera = datetime.datetime.fromisoformat(limite["si_azzera"]).astimezone()
    testo = f"Si azzera {giorno(azzera, adesso)} alle {azzera:%H:%M}."
    if limite["al_limite"] is not None:
        quando = datetime.datetime.fromisoformat(limite["al_limite"]).astimezone()
        prima = "" if quando.date() == adesso.date() else giorno(quando, adesso) + " "
        testo += f" A questo ritmo arrivi al limite {prima}alle {quando:%H:%M}."
    return testo


def attesa(titolo, testo, urgenza):
    return {"firma": "susssasa{sv}i", "app": "Ticchetto", "replaces_id": 0, "app_icon": "",
            "summary": titolo, "body": testo, "actions": [],
            "hints": {"urgency": ["byte", urgenza]}, "expire_timeout": -1}


def avvia_e_aspetta(s, processi, riga, volte):
    """Il programma, fino alla riga di giro `riga` nel suo registro per `volte` volte."""
    p = s.avvia()
    processi.append(p)
    aspetta(f"{volte} giri {riga!r}", lambda: s.registro(p).count(riga) >= volte, 30)
    return p


def scenario(arg):
    with Scena(arg, "notifiche", grafica=False) as s:
        socket_bus = os.path.join(s.runtime, "bus")
        demone = subprocess.Popen(
            ["dbus-daemon", "--session", f"--address=unix:path={socket_bus}", "--nofork"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.processi.append(demone)
        aspetta("il bus di sessione", lambda: os.path.exists(socket_bus), 10)
        annotate = os.path.join(s.cartella, "notifiche.jsonl")
        servizio = subprocess.Popen(
            [PYTHON_DEBIAN, "-c", SERVIZIO, annotate],
            env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={socket_bus}", "PATH": "/usr/bin:/bin"},
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        s.processi.append(servizio)
        pronti, _, _ = select.select([servizio.stdout], [], [], 30)
        verifica(pronti and servizio.stdout.readline() == b"pronto\n",
                 "il servizio delle notifiche finto non è partito")
        verifica("DBUS_SESSION_BUS_ADDRESS" not in s.env, "il programma deve trovare il bus da sé")
        # Le ore dei testi attesi si leggono nel fuso del programma.
        if "TZ" in os.environ:
            s.env["TZ"] = os.environ["TZ"]

        def annotate_ora():
            return [json.loads(r) for r in righe_del_file(annotate)]

        s.avvia_endpoint()
        s.apri_cancello()
        azzera = int(time.time()) + 2 * 3600
        attese = []
        processi = []
        ok = "ok, prossimo giro fra 60 s"
        for percento in (79, 81, 83, 96):
            # Giri in secondi diversi: il ritmo ha due punti, e l'avviso la sua frase.
            time.sleep(1.1)
            s.rispondi(200, corpo(percento, azzera))
            p = avvia_e_aspetta(s, processi, ok, 1)
            verifica(uso()["sessione_5h"]["percento"] == percento, f"uso: {uso()}")
            sessione = json.loads(limiti())["limiti"][0]
            verifica(percento == 79 or sessione["al_limite"] is not None, f"limiti: {sessione}")
            if percento == 81:
                attese.append(attesa("Sessione (5 ore): all'80%", corpo_atteso(sessione), 1))
            if percento == 96:
                attese.append(attesa("Sessione (5 ore): al 95%", corpo_atteso(sessione), 2))
            verifica(annotate_ora() == attese, f"dopo il giro al {percento}%: {annotate_ora()}")
            nota(f"giro al {percento}%: {len(attese)} notifiche")
            s.ferma(p, signal.SIGTERM, "SIGTERM")

        # Una finestra nuova: comincia dopo l'ultimo giro, e i giri di prima non contano più.
        nuovo = int(time.time()) + 5 * 3600 + 60
        s.rispondi(200, corpo(85, nuovo))
        p = avvia_e_aspetta(s, processi, ok, 1)
        sessione = json.loads(limiti())["limiti"][0]
        verifica(sessione["si_azzera"] == iso(nuovo), f"limiti: {sessione}")
        attese.append(attesa("Sessione (5 ore): all'80%", corpo_atteso(sessione), 1))
        verifica(annotate_ora() == attese, f"dopo la finestra nuova: {annotate_ora()}")

        # Due 401 di fila (il secondo con un token nuovo, anche quello rifiutato): una notifica.
        def scadute(q):
            return sum(r.startswith("chiave_scaduta, ") for r in s.registro(q))

        s.rispondi(401, '{"error":{"type":"authentication_error"}}')
        cartella = os.path.join(s.casa, ".claude")
        sostituisci_credenziali(cartella, TOKEN)
        aspetta("il primo 401", lambda: scadute(p) == 1, 15)
        attese.append(attesa(*CHIAVE, 2))
        verifica(annotate_ora() == attese, f"dopo il primo 401: {annotate_ora()}")
        sostituisci_credenziali(cartella, TOKEN + "-nuovo")
        aspetta("il secondo 401", lambda: scadute(p) == 2, 15)
        verifica(annotate_ora() == attese, f"dopo il secondo 401: {annotate_ora()}")
        verifica(len(righe_del_file(s.richieste_file)) == 7,
                 f"richieste: {righe_del_file(s.richieste_file)}")

        with open(annotate, encoding="utf-8") as f:
            verifica(TOKEN not in f.read(), "il token è in una notifica")
        for q in processi:
            verifica(not [r for r in s.registro(q) if r.startswith("notifiche:")],
                     f"registro: {s.registro(q)}")
            s.senza_token(q)
        nota(f"notifiche: {[a['summary'] for a in attese]}")
        s.ferma(p, signal.SIGTERM, "SIGTERM")

        # Senza il servizio: la chiave scade due volte (un giro riuscito in mezzo), una riga
        # sola nel registro, e il programma va avanti.
        servizio.kill()
        servizio.wait()
        s.rispondi(200, corpo(50, nuovo))
        sostituisci_credenziali(cartella, TOKEN + "-terzo")
        p = avvia_e_aspetta(s, processi, ok, 1)
        for volta, token in ((1, "-quarto"), (2, "-sesto")):
            s.rispondi(401, '{"error":{"type":"authentication_error"}}')
            sostituisci_credenziali(cartella, TOKEN + token)
            aspetta(f"il 401 numero {volta} senza servizio",
                    lambda: scadute(p) == volta, 15)
            if volta == 1:
                s.rispondi(200, corpo(50, nuovo))
                sostituisci_credenziali(cartella, TOKEN + "-quinto")
                aspetta("il giro riuscito in mezzo", lambda: s.registro(p).count(ok) == 2, 15)
        righe = [r for r in s.registro(p) if r.startswith("notifiche:")]
        verifica(righe == ["notifiche: nessun servizio delle notifiche sul bus di sessione "
                           "(org.freedesktop.DBus.Error.ServiceUnknown)"], f"registro: {righe}")
        verifica(p.poll() is None, "il programma si è fermato senza il servizio")
        s.ferma(p, signal.SIGTERM, "SIGTERM")


def main():
    p = argomenti_del_pilota(__doc__.splitlines()[0])
    arg = p.parse_args()
    if not os.path.exists(PYTHON_DEBIAN):
        raise Fallita(f"manca {PYTHON_DEBIAN}")
    return esegui(lambda: scenario(arg), "notifiche")


if __name__ == "__main__":
    sys.exit(main())
