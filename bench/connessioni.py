#!/usr/bin/env python3
"""Apre tante connessioni keep-alive, ognuna con una richiesta, e le lascia aperte e ferme;
misura la memoria residente del server a ogni passo e quanto ci mette una richiesta nuova.

connessioni.py --porta P --pid PID [--quante 10000] [--tetto 1024] [--campioni 20]
               [--teste-grandi]

Passi: a riposo; con `tetto` connessioni ferme; dopo `quante` tentativi di connessione (il
server ne tiene al più `tetto` e chiude le più vecchie); dopo che il client le ha chiuse
tutte. Con --teste-grandi anche: `tetto` connessioni che hanno mandato una richiesta con
60 KiB di intestazioni e sono di nuovo ferme; `tetto` connessioni con 60 KiB di intestazioni a
metà (il caso peggiore); e dopo che si chiudono.
Stampa righe "chiave valore" che misura.sh legge. Solo 127.0.0.1.
"""

import argparse
import socket
import statistics
import sys
import time

RICHIESTA = b"GET /uso.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# Come un browser con tanti cookie di localhost: 60 KiB d'intestazioni, sotto il limite.
COOKIE = b"".join(b"Cookie: c%d=%s\r\n" % (i, b"x" * 4000) for i in range(15))
RICHIESTA_GRANDE = b"GET /uso.json HTTP/1.1\r\nHost: 127.0.0.1\r\n" + COOKIE + b"\r\n"
TESTA_A_META = b"GET /uso.json HTTP/1.1\r\nHost: 127.0.0.1\r\n" + COOKIE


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


def richiesta_su(s, richiesta=RICHIESTA):
    s.sendall(richiesta)
    if leggi_risposta(s) != 200:
        raise ValueError("stato diverso da 200")


def viva(s):
    """Vero se la connessione risponde ancora a una richiesta."""
    try:
        richiesta_su(s)
        return True
    except (OSError, ValueError):
        return False


def figli(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def memoria_kb(pid, campo="VmRSS"):
    """Somma `campo` di /proc/PID/status sul processo e sui suoi figli (master e worker)."""
    totale = 0
    for p in [pid] + figli(pid):
        with open(f"/proc/{p}/status") as f:
            for riga in f:
                if riga.startswith(campo + ":"):
                    totale += int(riga.split()[1])
    return totale


def stampa_memoria(pid, nome):
    time.sleep(1.0)
    print(f"rss_{nome}_kb", memoria_kb(pid))
    print(f"anon_{nome}_kb", memoria_kb(pid, "RssAnon"))


def connetti(porta):
    return socket.create_connection(("127.0.0.1", porta), timeout=10)


def richiesta_nuova(porta):
    inizio = time.perf_counter()
    with connetti(porta) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        richiesta_su(s)
    return (time.perf_counter() - inizio) * 1000.0


def chiudi_tutte(prese):
    for s in prese:
        s.close()
    prese.clear()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--porta", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--quante", type=int, default=10000)
    p.add_argument("--tetto", type=int, default=1024)
    p.add_argument("--campioni", type=int, default=20)
    p.add_argument("--teste-grandi", action="store_true")
    a = p.parse_args()

    # Il server ha appena servito una richiesta: questa è la misura "a riposo".
    richiesta_nuova(a.porta)
    stampa_memoria(a.pid, "riposo")

    aperte = []
    for _ in range(a.tetto):
        s = connetti(a.porta)
        richiesta_su(s)
        aperte.append(s)
    stampa_memoria(a.pid, "tetto")

    inizio = time.perf_counter()
    for _ in range(a.quante - a.tetto):
        s = connetti(a.porta)
        richiesta_su(s)
        aperte.append(s)
    print("apertura_s", round(time.perf_counter() - inizio, 2))
    stampa_memoria(a.pid, "tentativi")

    tempi = [richiesta_nuova(a.porta) for _ in range(a.campioni)]
    print("nuova_mediana_ms", round(statistics.median(tempi), 3))
    print("nuova_max_ms", round(max(tempi), 3))

    # Quante delle ultime `tetto` e delle prime `tetto` rispondono ancora.
    print("vive_ultime", sum(viva(s) for s in aperte[-a.tetto:]))
    print("vive_prime", sum(viva(s) for s in aperte[: a.tetto]))
    chiudi_tutte(aperte)
    stampa_memoria(a.pid, "chiuse")

    if a.teste_grandi:
        for _ in range(a.tetto):
            s = connetti(a.porta)
            richiesta_su(s, RICHIESTA_GRANDE)
            aperte.append(s)
        stampa_memoria(a.pid, "teste_grandi")
        chiudi_tutte(aperte)
        for _ in range(a.tetto):
            s = connetti(a.porta)
            s.sendall(TESTA_A_META)
            aperte.append(s)
        stampa_memoria(a.pid, "peggiore")
        chiudi_tutte(aperte)
        stampa_memoria(a.pid, "dopo_peggiore")
    return 0


if __name__ == "__main__":
    sys.exit(main())
