#!/usr/bin/env python3
"""Manda N richieste GET (a /uso.json, o alla strada data) una dopo l'altra su una connessione keep-alive e legge ogni
risposta per intero (Content-Length). Per contare le istruzioni del server per richiesta."""
import argparse
import socket

p = argparse.ArgumentParser()
p.add_argument("--porta", type=int, required=True)
p.add_argument("--quante", type=int, required=True)
p.add_argument("--strada", default="/uso.json")
a = p.parse_args()

s = socket.create_connection(("127.0.0.1", a.porta))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
richiesta = b"GET " + a.strada.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
resto = b""
for _ in range(a.quante):
    s.sendall(richiesta)
    while b"\r\n\r\n" not in resto:
        dati = s.recv(65536)
        if not dati:
            raise SystemExit("connessione chiusa dal server")
        resto += dati
    testa, _, corpo = resto.partition(b"\r\n\r\n")
    n = next(int(r.split(b":")[1]) for r in testa.split(b"\r\n")
             if r.lower().startswith(b"content-length:"))
    while len(corpo) < n:
        corpo += s.recv(65536)
    resto = corpo[n:]
s.close()
