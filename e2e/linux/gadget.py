#!/usr/bin/env python3
"""Il gadget visto dal PC, col vero ticchetto in uno spazio di rete privato (da root).

Il PC ha 10.9.0.1 su una coppia veth; il gadget è un client legato a 10.9.0.2 (su lo, che la
sonda delle schede non guarda) che chiede i numeri a 10.9.0.1. Le sue letture compaiono in
/gadget.json (ip, verso, conto, ora) e in /metrics; la pagina aperta altrove, il PC stesso col
suo indirizzo e il loopback non contano. /gadget.json si vede solo dal PC. Poi il PC cambia
indirizzo: `indirizzo` segue la diagnostica e `verso` resta quello vecchio.

Uso: gadget.py con gli argomenti di linux.py, senza scenario.
"""

import ctypes
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from linux import CLONE_NEWNET, SALTA, Scena  # noqa: E402
from comune import (  # noqa: E402
    argomenti_del_pilota,
    ORA_LOCALE, aspetta, aspetta_stato, chiedi, controlla_metriche, diagnostica, esegui, nota,
    verifica)

PC, GADGET, PC_DOPO = "10.9.0.1", "10.9.0.2", "10.9.0.3"
SOLO_DAL_PC = b"Queste informazioni si vedono solo dal PC su cui gira il Ticchetto.\n"


def ip(*argomenti):
    subprocess.run(["ip", *argomenti], check=True)


def gadget_json():
    stato, intestazioni, corpo = chiedi("GET", "/gadget.json")
    verifica(stato == 200, f"/gadget.json: status {stato}")
    verifica(intestazioni.get("content-type") == "application/json"
             and intestazioni.get("cache-control") == "no-store", f"/gadget.json: {intestazioni}")
    verifica(corpo.endswith(b"}\n"), f"/gadget.json: {corpo!r}")
    return json.loads(corpo)


def legge(sorgente, ospite, percorso="/uso.json", intestazioni=None):
    stato, _, _ = chiedi("GET", percorso, intestazioni, ospite=ospite, sorgente=sorgente)
    verifica(stato == 200, f"{percorso} da {sorgente} a {ospite}: status {stato}")


def scenario(arg):
    if os.geteuid() != 0:
        nota("serve root per uno spazio di rete privato: salto")
        sys.exit(SALTA)
    libc = ctypes.CDLL(None, use_errno=True)
    verifica(libc.unshare(CLONE_NEWNET) == 0, f"unshare: errno {ctypes.get_errno()}")
    ip("link", "set", "lo", "up")
    ip("link", "add", "vg0", "type", "veth", "peer", "name", "vg1")
    for nome in ("vg0", "vg1"):
        ip("link", "set", nome, "up")
    ip("addr", "add", f"{PC}/24", "dev", "vg0")
    ip("addr", "add", f"{GADGET}/32", "dev", "lo")
    with Scena(arg, "gadget", grafica=False) as s:
        s.avvia_endpoint()
        s.avvia()
        s.aspetta_servizio()
        s.apri_cancello()
        aspetta_stato("ok", 30)
        aspetta(f"{PC} in /diagnostica", lambda: diagnostica()["ip"] == PC, 10)
        verifica(gadget_json() == {"letture": [], "indirizzo": PC, "firewall": None,
                                   "rete": None}, f"/gadget.json all'inizio: {gadget_json()}")
        metriche = controlla_metriche(arg.promtool, [])
        verifica(not any("gadget" in r for r in metriche), f"/metrics prima: {metriche}")

        # Non sono un gadget: il PC in loopback, il PC col suo indirizzo, la pagina su un
        # telefono (il browser dice Sec-Fetch-*).
        legge(None, "127.0.0.1")
        legge(PC, PC, "/limiti.json")
        legge(GADGET, PC, intestazioni={"Sec-Fetch-Site": "same-origin", "Sec-Fetch-Mode": "cors"})
        verifica(gadget_json()["letture"] == [], f"letture annotate: {gadget_json()}")

        prima = time.time()
        for percorso in ("/uso.json", "/limiti.json", "/uso.json"):
            legge(GADGET, PC, percorso)
        dopo = time.time()
        g = gadget_json()
        verifica(len(g["letture"]) == 1, f"/gadget.json: {g}")
        l = g["letture"][0]
        verifica((l["ip"], l["verso"], l["quante"]) == (GADGET, PC, 3), f"lettura: {l}")
        verifica(ORA_LOCALE.match(l["ora"]), f"ora della lettura: {l['ora']!r}")
        ora = time.mktime(time.strptime(l["ora"][:19], "%Y-%m-%dT%H:%M:%S"))
        verifica(int(prima) - 1 <= ora <= dopo + 1, f"ora {l['ora']} fuori da [{prima}, {dopo}]")
        nota(f"/gadget.json: {json.dumps(g)}")
        righe = controlla_metriche(arg.promtool, [])
        misura = [r for r in righe if r.startswith("ticchetto_gadget_ultima_lettura_secondi ")]
        verifica(len(misura) == 1 and int(prima) <= int(misura[0].split()[1]) <= dopo,
                 f"/metrics: {misura}")

        # Agli altri dispositivi, e al PC che si chiama col suo indirizzo, il rifiuto.
        for sorgente in (GADGET, PC):
            stato, intestazioni, corpo = chiedi("GET", "/gadget.json", ospite=PC,
                                                sorgente=sorgente)
            verifica((stato, corpo) == (403, SOLO_DAL_PC),
                     f"/gadget.json da {sorgente}: {stato} {corpo!r}")
            verifica("cache-control" not in intestazioni, f"403 da {sorgente}: {intestazioni}")
        nota("/gadget.json da un altro indirizzo: 403")

        # Il DHCP dà al PC un altro indirizzo e il gadget, che chiede ancora al vecchio, tace.
        ip("addr", "del", f"{PC}/24", "dev", "vg0")
        ip("addr", "add", f"{PC_DOPO}/24", "dev", "vg0")
        aspetta(f"{PC_DOPO} in /diagnostica", lambda: diagnostica()["ip"] == PC_DOPO, 10)
        g = gadget_json()
        verifica(g["indirizzo"] == PC_DOPO and [(x["ip"], x["verso"], x["quante"])
                                               for x in g["letture"]] == [(GADGET, PC, 3)],
                 f"/gadget.json dopo il cambio: {g}")
        verifica(diagnostica()["url_gadget"] == f"http://{PC_DOPO}:8787/uso.json",
                 f"diagnostica: {diagnostica()}")
        legge(GADGET, PC_DOPO)
        g = gadget_json()
        verifica([(x["ip"], x["verso"], x["quante"]) for x in g["letture"]] == [(GADGET, PC_DOPO, 4)],
                 f"/gadget.json col gadget sistemato: {g}")
        nota("cambio d'indirizzo: verso vecchio, poi nuovo")
        s.senza_token(s.processi[-1])


def main():
    p = argomenti_del_pilota(__doc__.splitlines()[0])
    arg = p.parse_args()
    return esegui(lambda: scenario(arg), "gadget")


if __name__ == "__main__":
    sys.exit(main())
