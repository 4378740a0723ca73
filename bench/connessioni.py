#!/usr/bin/env python3
"""Apre tante connessioni keep-alive, ognuna con una richiesta, e le lascia aperte e ferme;
poi misura la memoria residente del server e quanto ci mette una richiesta nuova.

connessioni.py --porta P --pid PID [--quante 10000] [--campioni 20]
Stampa righe "chiave valore" che misura.sh legge. Solo 127.0.0.1.
"""

import argparse
import socket
import statistics
import sys
import time

RICHIESTA = b"GET /uso.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def leggi_risposta(s):
    """Legge una risposta intera con Content-Length; ne torna lo stato."""
    dati = b""
    while b"\r\n\r\n" not in dati:
        pezzo = s.recv(65536)
        if not pezzo:
            raise ConnectionError("connessione chiusa prima delle intestazioni")
        dati += pezzo
    testa, _, corpo = dati.partition(b"\r\n\r\n")
    righe = testa.split(b"\r\n")
    stato = int(righe[0].split()[1])
    lunghezza = None
    for r in righe[1:]:
        nome, _, valore = r.partition(b":")
        if nome.strip().lower() == b"content-length":
            lunghezza = int(valore.strip())
    if lunghezza is None:
        raise ValueError("risposta senza Content-Length")
    while len(corpo) < lunghezza:
        pezzo = s.recv(65536)
        if not pezzo:
            raise ConnectionError("connessione chiusa a metà corpo")
        corpo += pezzo
    return stato


def richiesta_su(s):
    s.sendall(RICHIESTA)
    if leggi_risposta(s) != 200:
        raise ValueError("stato diverso da 200")


def figli(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def memoria_kb(pid, campo):
    """Somma `campo` di /proc/PID/status sul processo e sui suoi figli (master e worker)."""
    totale = 0
    for p in [pid] + figli(pid):
        with open(f"/proc/{p}/status") as f:
            for riga in f:
                if riga.startswith(campo + ":"):
                    totale += int(riga.split()[1])
    return totale


def richiesta_nuova(porta):
    inizio = time.perf_counter()
    with socket.create_connection(("127.0.0.1", porta), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        richiesta_su(s)
    return (time.perf_counter() - inizio) * 1000.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--porta", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--quante", type=int, default=10000)
    p.add_argument("--campioni", type=int, default=20)
    a = p.parse_args()

    # Il server ha appena servito una richiesta: questa è la misura "a riposo".
    richiesta_nuova(a.porta)
    time.sleep(0.5)
    print("rss_riposo_kb", memoria_kb(a.pid, "VmRSS"))
    print("anon_riposo_kb", memoria_kb(a.pid, "RssAnon"))

    aperte = []
    inizio = time.perf_counter()
    for _ in range(a.quante):
        s = socket.create_connection(("127.0.0.1", a.porta), timeout=10)
        richiesta_su(s)
        aperte.append(s)
    print("apertura_s", round(time.perf_counter() - inizio, 2))
    time.sleep(1.0)
    print("rss_aperte_kb", memoria_kb(a.pid, "VmRSS"))
    print("anon_aperte_kb", memoria_kb(a.pid, "RssAnon"))

    tempi = [richiesta_nuova(a.porta) for _ in range(a.campioni)]
    print("nuova_mediana_ms", round(statistics.median(tempi), 3))
    print("nuova_max_ms", round(max(tempi), 3))

    # Le connessioni ferme sono ancora vive: la prima e l'ultima rispondono di nuovo.
    for s in (aperte[0], aperte[-1]):
        richiesta_su(s)
    print("vive_ancora", "si")
    for s in aperte:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
