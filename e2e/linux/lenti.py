#!/usr/bin/env python3
"""Client lenti contro il server vero, in uno spazio di rete privato.

Il router vero sul server vero (ticchetto-vetrina) con il limite dei file aperti a 1024, morbido
e rigido, come un servizio di systemd che non può alzarlo. Il loopback dello spazio privato ha
due indirizzi in più: da 10.0.0.1 un dispositivo della rete apre 1100 connessioni, e il gadget
da 10.0.0.2 (e il PC stesso da 127.0.0.1) deve avere la sua risposta entro un secondo.

Scenari:
  goccia  ogni connessione manda l'inizio di una testa e poi un byte ogni due secondi: il
          server le deve chiudere tutte entro 20 s;
  muti    le connessioni non mandano niente.

Stampa i tempi di risposta del gadget, le connessioni chiuse nel tempo e la memoria residente
del server. Ha bisogno di root (unshare -n, ip); altrimenti si salta (codice 77).

Uso: lenti.py --vetrina EXE SCENARIO
"""

import argparse
import os
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORTA = 8787
DISPOSITIVO = "10.0.0.1"
GADGET = "10.0.0.2"
SERVER = "10.0.0.2"
QUANTE = 1100
LIMITE_FILE_SERVER = 1024
ENTRO_RISPOSTA = 1.0
ENTRO_CHIUSURA = 20.0
SALTA = 77
DENTRO = "TICCHETTO_LENTI_DENTRO"


def verifica(condizione, messaggio):
    if not condizione:
        print("FALLITA: " + messaggio, flush=True)
        sys.exit(1)


def nota(testo):
    print(testo, flush=True)


def comando(*argomenti):
    subprocess.run(argomenti, check=True)


def avvia_vetrina(vetrina, cartella):
    def limite_basso():
        resource.setrlimit(resource.RLIMIT_NOFILE, (LIMITE_FILE_SERVER, LIMITE_FILE_SERVER))

    # I record mancano: il documento è quello iniziale, basta per vedere chi risponde.
    processo = subprocess.Popen(
        [vetrina, "--porta", str(PORTA), "--uso", os.path.join(cartella, "uso.json"),
         "--diagnostica", os.path.join(cartella, "diagnostica.json")],
        stdout=subprocess.PIPE, text=True, preexec_fn=limite_basso)
    riga = processo.stdout.readline()
    verifica(riga.startswith("pronto"), "la vetrina non parte: " + repr(riga))
    return processo


def memoria_residente(pid):
    with open("/proc/%d/status" % pid) as f:
        for riga in f:
            if riga.startswith("VmRSS:"):
                return int(riga.split()[1])
    return 0


def chiedi_uso(sorgente):
    """Il tempo fino alla risposta intera a GET /uso.json da `sorgente`, o None."""
    inizio = time.monotonic()
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.bind((sorgente, 0))
            s.connect((SERVER, PORTA))
            s.sendall(("GET /uso.json HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                       % (SERVER, PORTA)).encode())
            risposta = b""
            while True:
                pezzo = s.recv(65536)
                if not pezzo:
                    break
                risposta += pezzo
    except OSError:
        return None
    if not risposta.startswith(b"HTTP/1.1 200") or b'"stato"' not in risposta:
        return None
    return time.monotonic() - inizio


class Gadget(threading.Thread):
    """Chiede /uso.json ai momenti dati (secondi dall'inizio dell'attacco), dal gadget e dal
    PC stesso."""

    def __init__(self, inizio, momenti):
        super().__init__(daemon=True)
        self.inizio = inizio
        self.momenti = momenti
        self.tempi = []

    def run(self):
        for momento in self.momenti:
            time.sleep(max(0.0, self.inizio + momento - time.monotonic()))
            for sorgente in (GADGET, "127.0.0.1"):
                self.tempi.append((momento, sorgente, chiedi_uso(sorgente)))


class Attacco:
    """QUANTE connessioni dallo stesso indirizzo, non bloccanti, in un selettore."""

    def __init__(self, goccia):
        self.goccia = goccia
        self.selettore = selectors.DefaultSelector()
        self.aperte = {}
        # Secondi dall'inizio, uno per connessione chiusa dal server: la fine dei suoi byte
        # (dopo il 408, o subito se rifiutata) o un RST.
        self.chiuse = []
        self.inizio = time.monotonic()
        for _ in range(QUANTE):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((DISPOSITIVO, 0))
            s.setblocking(False)
            try:
                s.connect((SERVER, PORTA))
            except BlockingIOError:
                pass
            self.aperte[s.fileno()] = s
            self.selettore.register(s, selectors.EVENT_WRITE)

    def chiusa(self, s):
        self.selettore.unregister(s)
        del self.aperte[s.fileno()]
        s.close()
        self.chiuse.append(time.monotonic() - self.inizio)

    def manda(self, s, byte):
        try:
            s.send(byte)
        except BlockingIOError:
            pass
        except OSError:
            self.chiusa(s)

    def gira(self, fino):
        prossima_goccia = time.monotonic() + 2
        while time.monotonic() < fino and self.aperte:
            for chiave, eventi in self.selettore.select(timeout=0.2):
                s = chiave.fileobj
                if eventi & selectors.EVENT_WRITE:
                    # Connessa (o rifiutata): la testa a metà, poi solo lettura.
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        self.chiusa(s)
                        continue
                    self.selettore.modify(s, selectors.EVENT_READ)
                    if self.goccia:
                        self.manda(s, b"GET /uso.json HTTP/1.1\r\nHo")
                    continue
                try:
                    if not s.recv(4096):
                        self.chiusa(s)
                except BlockingIOError:
                    pass
                except OSError:
                    self.chiusa(s)
            if self.goccia and time.monotonic() >= prossima_goccia:
                prossima_goccia += 2
                for s in list(self.aperte.values()):
                    self.manda(s, b"s")

    def chiuse_entro(self, secondi):
        return sum(1 for t in self.chiuse if t <= secondi)


def scenario(vetrina, nome):
    comando("ip", "link", "set", "lo", "up")
    comando("ip", "addr", "add", DISPOSITIVO + "/8", "dev", "lo")
    comando("ip", "addr", "add", GADGET + "/8", "dev", "lo")
    _, rigido = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(rigido, 4096), max(rigido, 4096)))

    with tempfile.TemporaryDirectory() as cartella:
        server = avvia_vetrina(vetrina, cartella)
        try:
            verifica(chiedi_uso(GADGET) is not None, "il gadget non ha risposta neanche prima")
            memoria_prima = memoria_residente(server.pid)
            goccia = nome == "goccia"
            durata = ENTRO_CHIUSURA + 1 if goccia else 7
            attacco = Attacco(goccia)
            gadget = Gadget(attacco.inizio, [2, 5, 8, 11, 14] if goccia else [2, 4, 6])
            gadget.start()
            memoria_massima = 0
            fine = attacco.inizio + durata
            while time.monotonic() < fine:
                attacco.gira(min(fine, time.monotonic() + 1))
                memoria_massima = max(memoria_massima, memoria_residente(server.pid))
            gadget.join()
            verifica(server.poll() is None, "il server è finito")

            nota("memoria residente del server: %d KiB prima, %d KiB al massimo"
                 % (memoria_prima, memoria_massima))
            for secondi in (1, 5, 10, 12, 15, 20):
                nota("connessioni chiuse dal server entro %2d s: %d di %d"
                     % (secondi, attacco.chiuse_entro(secondi), QUANTE))
            for momento, sorgente, tempo in gadget.tempi:
                nota("a %2d s, GET /uso.json da %-9s: %s" % (
                    momento, sorgente, "nessuna risposta" if tempo is None
                    else "%.0f ms" % (tempo * 1000)))
            for momento, sorgente, tempo in gadget.tempi:
                verifica(tempo is not None and tempo <= ENTRO_RISPOSTA,
                         "a %d s il GET /uso.json da %s non ha risposta entro %.0f s"
                         % (momento, sorgente, ENTRO_RISPOSTA))
            if goccia:
                verifica(not attacco.aperte,
                         "%d connessioni a goccia ancora aperte dopo %.0f s"
                         % (len(attacco.aperte), durata))
                verifica(max(attacco.chiuse) <= ENTRO_CHIUSURA,
                         "l'ultima connessione a goccia chiusa a %.1f s" % max(attacco.chiuse))
                nota("ultima connessione a goccia chiusa a %.1f s" % max(attacco.chiuse))
            else:
                nota("connessioni mute ancora aperte: %d" % len(attacco.aperte))
        finally:
            server.terminate()
            server.wait(timeout=10)
    nota("OK " + nome)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vetrina", required=True)
    parser.add_argument("scenario", choices=["goccia", "muti"])
    arg = parser.parse_args()
    if os.environ.get(DENTRO) == "1":
        scenario(arg.vetrina, arg.scenario)
        return
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        nota("salto: servono root, unshare e ip per uno spazio di rete privato")
        sys.exit(SALTA)
    ambiente = dict(os.environ, **{DENTRO: "1"})
    esito = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__),
                            "--vetrina", arg.vetrina, arg.scenario], env=ambiente)
    sys.exit(esito.returncode)


if __name__ == "__main__":
    main()
