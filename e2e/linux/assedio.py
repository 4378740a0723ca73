#!/usr/bin/env python3
"""L'assedio: il vero ticchetto contro molti indirizzi della LAN, in uno spazio di rete privato.

Il programma com'è avviato dalle altre prove Linux (HOME sua, finto endpoint), col limite dei file
aperti a 1024 morbido e rigido; il loopback dello spazio privato ha 16 indirizzi IPv4 e 16 IPv6
di uno stesso /64 per gli assedianti, e il gadget chiede GET /uso.json una volta al secondo da
10.0.0.2: deve avere la risposta entro un secondo in almeno il 99 % delle domande.

Attacchi:
  goccia4   16 IPv4 x 200 teste a goccia, riaperte appena il server le chiude;
  goccia6   lo stesso da 16 IPv6 di un /64;
  muti      16 x 70 client che non leggono (finestra minuscola, GET / 50 volte in fila), e uno
            nuovo ogni 50 ms;
  chiusi    1100 client da 16 indirizzi che non leggono: tutti chiusi entro 20 s, e la memoria
            TCP del kernel (/proc/net/sockstat) cresce meno di 128 MB;
  campi     900 connessioni con 5 richieste in fila di 10000 intestazioni: memoria residente
            del server al più 96 MB, e poi torna giù.

Stampa le cifre di ogni attacco e ne verifica le soglie. Ha bisogno di root (unshare -n, ip);
altrimenti si salta (codice 77). --durata dà i secondi di ogni attacco (20 in CI, 60 a mano).

Uso: assedio.py --cartella DIR --porta-endpoint N --programma EXE --finto-endpoint EXE
                --certificati DIR [--durata S] ATTACCO...
"""

import argparse
import os
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from comune import PORTA, esegui, nota, verifica  # noqa: E402
from linux import Scena  # noqa: E402

SALTA = 77
DENTRO = "TICCHETTO_ASSEDIO_DENTRO"
GADGET = "10.0.0.2"
SERVER4 = "10.0.0.1"
SERVER6 = "fd00::1"
IPV4 = ["10.0.1.%d" % i for i in range(1, 17)]
IPV6 = ["fd00::1:%d" % i for i in range(1, 17)]
ENTRO_RISPOSTA = 1.0
QUOTA_RISPOSTE = 0.99
ENTRO_CHIUSURA = 20.0
MEMORIA_TCP_MASSIMA = 128 * 1024 * 1024
MEMORIA_RESIDENTE_MASSIMA = 96 * 1024 * 1024


def comando(*argomenti):
    subprocess.run(argomenti, check=True)


def prepara_rete():
    comando("ip", "link", "set", "lo", "up")
    comando("ip", "addr", "add", "10.0.0.1/8", "dev", "lo")
    for a in [GADGET] + IPV4:
        comando("ip", "addr", "add", a + "/32", "dev", "lo")
    comando("ip", "-6", "addr", "add", SERVER6 + "/64", "dev", "lo", "nodad")
    for a in IPV6:
        comando("ip", "-6", "addr", "add", a + "/128", "dev", "lo", "nodad")
    _, rigido = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (rigido, rigido))


def stato_del_processo(pid, voce):
    with open("/proc/%d/status" % pid) as f:
        for riga in f:
            if riga.startswith(voce + ":"):
                return int(riga.split()[1]) * 1024
    return 0


def memoria_tcp():
    """I byte che il kernel tiene per TCP, su tutta la macchina."""
    with open("/proc/net/sockstat") as f:
        for riga in f:
            if riga.startswith("TCP:"):
                campi = riga.split()
                return int(campi[campi.index("mem") + 1]) * os.sysconf("SC_PAGE_SIZE")
    return 0


def connessioni_al_server():
    """Le connessioni stabilite sulla porta del server, dalla parte del server."""
    esito = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :%d )" % PORTA],
                           capture_output=True, text=True, check=True)
    return len(esito.stdout.splitlines())


def chiedi_uso():
    """I secondi fino alla risposta intera a GET /uso.json dal gadget, o None."""
    inizio = time.monotonic()
    risposta = b""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.bind((GADGET, 0))
            s.connect((SERVER4, PORTA))
            s.sendall(b"GET /uso.json HTTP/1.1\r\nHost: 10.0.0.1:8787\r\nConnection: close\r\n\r\n")
            while pezzo := s.recv(65536):
                risposta += pezzo
    except OSError:
        return None
    return time.monotonic() - inizio if risposta.startswith(b"HTTP/1.1 200") else None


class Gadget(threading.Thread):
    def __init__(self, durata):
        super().__init__(daemon=True)
        self.durata = durata
        self.tempi = []

    def run(self):
        inizio = time.monotonic()
        for i in range(int(self.durata)):
            time.sleep(max(0.0, inizio + 1 + i - time.monotonic()))
            self.tempi.append(chiedi_uso())

    def riassunto(self):
        buone = sorted(t for t in self.tempi if t is not None and t <= ENTRO_RISPOSTA)
        presi = sorted(t for t in self.tempi if t is not None)
        peggiore = "%.0f ms" % (presi[-1] * 1000) if presi else "-"
        mediana = "%.0f ms" % (presi[len(presi) // 2] * 1000) if presi else "-"
        nota("gadget: %d di %d risposte entro %.0f s (mediana %s, peggiore %s, senza risposta %d)"
             % (len(buone), len(self.tempi), ENTRO_RISPOSTA, mediana, peggiore,
                len(self.tempi) - len(presi)))
        return len(buone), len(self.tempi)


class Assedianti:
    """Connessioni non bloccanti in un selettore: ciascuna manda `testa` appena connessa, poi
    una goccia ogni secondo (se `goccia`) o niente; le chiuse si riaprono se `riapri`. Chi non
    legge ha una finestra minuscola e non è mai nel selettore per la lettura."""

    def __init__(self, sorgenti, server, per_sorgente, testa, goccia=False, riapri=False,
                 legge=True):
        self.sorgenti = sorgenti
        self.server = server
        self.famiglia = socket.AF_INET6 if ":" in server else socket.AF_INET
        self.testa = testa
        self.goccia = goccia
        self.riapri = riapri
        self.legge = legge
        self.selettore = selectors.DefaultSelector()
        self.aperte = {}
        self.mandati = {}
        self.chiuse = 0
        self.rifiutate = 0
        for _ in range(per_sorgente):
            for sorgente in sorgenti:
                self.apri(sorgente)

    def apri(self, sorgente):
        s = socket.socket(self.famiglia, socket.SOCK_STREAM)
        if not self.legge:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        s.bind((sorgente, 0))
        s.setblocking(False)
        try:
            s.connect((self.server, PORTA))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            self.rifiutate += 1
            return
        self.aperte[s.fileno()] = (s, sorgente)
        self.mandati[s.fileno()] = 0
        self.selettore.register(s, selectors.EVENT_WRITE)

    def chiusa(self, s):
        _, sorgente = self.aperte.pop(s.fileno())
        self.mandati.pop(s.fileno())
        if s.fileno() in self.selettore.get_map():
            self.selettore.unregister(s)
        s.close()
        self.chiuse += 1
        if self.riapri:
            self.apri(sorgente)

    def manda(self, s):
        fd = s.fileno()
        try:
            self.mandati[fd] += s.send(self.testa[self.mandati[fd]:])
        except BlockingIOError:
            return
        except OSError:
            self.chiusa(s)
            return
        if self.mandati[fd] < len(self.testa):
            return
        if self.legge:
            self.selettore.modify(s, selectors.EVENT_READ)
        else:
            # Non legge mai: da qui il selettore non la guarda più.
            self.selettore.unregister(s)

    def gira(self, fino, ogni=None):
        prossima_goccia = time.monotonic() + 1
        prossima_nuova = time.monotonic() + (ogni or 0)
        while time.monotonic() < fino:
            for chiave, eventi in self.selettore.select(timeout=0.05):
                s = chiave.fileobj
                if s.fileno() not in self.aperte:
                    continue
                if eventi & selectors.EVENT_WRITE:
                    if self.mandati[s.fileno()] == 0 and \
                            s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        self.rifiutate += 1
                        self.chiusa(s)
                        continue
                    self.manda(s)
                    continue
                try:
                    if not s.recv(65536):
                        self.chiusa(s)
                except BlockingIOError:
                    pass
                except OSError:
                    self.chiusa(s)
            adesso = time.monotonic()
            if self.goccia and adesso >= prossima_goccia:
                prossima_goccia += 1
                for fd, (s, _) in list(self.aperte.items()):
                    if fd in self.aperte and self.mandati[fd] >= len(self.testa):
                        try:
                            s.send(b"x")
                        except OSError:
                            pass
            if ogni and adesso >= prossima_nuova:
                prossima_nuova += ogni
                self.apri(self.sorgenti[int(adesso * 20) % len(self.sorgenti)])

    def chiudi_tutte(self):
        for s, _ in list(self.aperte.values()):
            s.close()
        self.aperte.clear()


def avvia_programma(arg, nome):
    scena = Scena(arg, "assedio_" + nome, grafica=False)
    scena.avvia_endpoint()
    p = scena.avvia(involucro=("prlimit", "--nofile=1024:1024", "--"))
    scena.aspetta_servizio()
    verifica(chiedi_uso() is not None, "il gadget non ha risposta neanche prima dell'assedio")
    return scena, p


def con_gadget(assedianti, durata, ogni=None, misura=None):
    gadget = Gadget(durata)
    gadget.start()
    fine = time.monotonic() + durata + 1.5
    while time.monotonic() < fine:
        assedianti.gira(min(fine, time.monotonic() + 0.5), ogni)
        if misura:
            misura()
    gadget.join()
    return gadget.riassunto()


def verifica_gadget(buone, tutte):
    verifica(tutte > 0 and buone >= QUOTA_RISPOSTE * tutte,
             "il gadget ha avuto risposta entro %.0f s solo %d volte su %d"
             % (ENTRO_RISPOSTA, buone, tutte))


def attacco_goccia(arg, server, sorgenti, nome):
    scena, p = avvia_programma(arg, nome)
    with scena:
        a = Assedianti(sorgenti, server, 200, b"GET /uso.json HTTP/1.1\r\nHo", goccia=True,
                       riapri=True)
        buone, tutte = con_gadget(a, arg.durata)
        nota("%s: %d chiuse dal server e riaperte, %d rifiutate, %d aperte alla fine"
             % (nome, a.chiuse, a.rifiutate, len(a.aperte)))
        a.chiudi_tutte()
        verifica(p.poll() is None, "il programma è finito")
        verifica_gadget(buone, tutte)


def fila_di_get(n):
    return b"GET / HTTP/1.1\r\nHost: 10.0.0.1:8787\r\n\r\n" * n


def attacco_muti(arg):
    scena, p = avvia_programma(arg, "muti")
    with scena:
        a = Assedianti(IPV4, SERVER4, 70, fila_di_get(50), legge=False)
        buone, tutte = con_gadget(a, arg.durata, ogni=0.05)
        nota("muti: %d client, %d rifiutati, %d connessioni al server alla fine"
             % (len(a.aperte), a.rifiutate, connessioni_al_server()))
        a.chiudi_tutte()
        verifica(p.poll() is None, "il programma è finito")
        verifica_gadget(buone, tutte)


def attacco_chiusi(arg):
    scena, p = avvia_programma(arg, "chiusi")
    with scena:
        prima = memoria_tcp()
        massima = [prima]
        a = Assedianti(IPV4, SERVER4, 1100 // len(IPV4) + 1, fila_di_get(50), legge=False)
        inizio = time.monotonic()
        aperte_nel_tempo = []
        while time.monotonic() < inizio + ENTRO_CHIUSURA + 5:
            a.gira(time.monotonic() + 0.5)
            massima[0] = max(massima[0], memoria_tcp())
            aperte_nel_tempo.append((time.monotonic() - inizio, connessioni_al_server()))
        for secondi in (2, 5, 10, 12, 15, 20, 25):
            restano = [n for t, n in aperte_nel_tempo if t <= secondi]
            nota("chiusi: connessioni al server a %2d s: %d" % (secondi, restano[-1]))
        entro = [n for t, n in aperte_nel_tempo if t <= ENTRO_CHIUSURA]
        crescita = massima[0] - prima
        nota("chiusi: %d client, memoria TCP del kernel %.1f MB prima, %.1f MB al massimo "
             "(+%.1f MB)" % (1100 // len(IPV4) * len(IPV4) + len(IPV4), prima / 2**20,
                             massima[0] / 2**20, crescita / 2**20))
        a.chiudi_tutte()
        verifica(p.poll() is None, "il programma è finito")
        verifica(entro and entro[-1] == 0,
                 "%d connessioni ancora aperte dopo %.0f s" % (entro[-1], ENTRO_CHIUSURA))
        verifica(crescita < MEMORIA_TCP_MASSIMA,
                 "la memoria TCP è cresciuta di %.0f MB" % (crescita / 2**20))


def attacco_campi(arg):
    scena, p = avvia_programma(arg, "campi")
    with scena:
        riposo = stato_del_processo(p.pid, "VmRSS")
        richiesta = (b"GET /uso.json HTTP/1.1\r\nHost: 10.0.0.1:8787\r\n" + b"a:b\r\n" * 10000
                     + b"\r\n")
        a = Assedianti(IPV4, SERVER4, 900 // len(IPV4) + 1, richiesta * 5)
        picco = [riposo]

        def misura():
            picco[0] = max(picco[0], stato_del_processo(p.pid, "VmRSS"))

        buone, tutte = con_gadget(a, min(arg.durata, 20), misura=misura)
        a.chiudi_tutte()
        time.sleep(3)
        hwm = stato_del_processo(p.pid, "VmHWM")
        dopo = stato_del_processo(p.pid, "VmRSS")
        nota("campi: memoria residente %.1f MB a riposo, %.1f MB al massimo (VmHWM %.1f MB), "
             "%.1f MB dopo; %d chiuse dal server" % (riposo / 2**20, picco[0] / 2**20,
                                                     hwm / 2**20, dopo / 2**20, a.chiuse))
        verifica(p.poll() is None, "il programma è finito")
        verifica(hwm <= MEMORIA_RESIDENTE_MASSIMA,
                 "memoria residente al massimo %.0f MB" % (hwm / 2**20))
        verifica(dopo <= riposo + 16 * 2**20,
                 "la memoria non torna giù: %.0f MB dopo" % (dopo / 2**20))
        verifica_gadget(buone, tutte)


ATTACCHI = {
    "goccia4": lambda arg: attacco_goccia(arg, SERVER4, IPV4, "goccia4"),
    "goccia6": lambda arg: attacco_goccia(arg, SERVER6, IPV6, "goccia6"),
    "muti": attacco_muti,
    "chiusi": attacco_chiusi,
    "campi": attacco_campi,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cartella", required=True)
    p.add_argument("--porta-endpoint", type=int, required=True)
    p.add_argument("--programma", required=True)
    p.add_argument("--finto-endpoint", required=True)
    p.add_argument("--certificati", required=True)
    p.add_argument("--durata", type=float, default=20)
    p.add_argument("attacchi", nargs="+", choices=list(ATTACCHI))
    arg = p.parse_args()
    for nome in ("cartella", "programma", "finto_endpoint", "certificati"):
        setattr(arg, nome, os.path.abspath(getattr(arg, nome)))
    if os.environ.get(DENTRO) != "1":
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
            nota("salto: servono root, unshare e ip per uno spazio di rete privato")
            return SALTA
        ambiente = dict(os.environ, **{DENTRO: "1"})
        return subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__),
                               *sys.argv[1:]], env=ambiente).returncode
    prepara_rete()

    def tutti():
        for nome in arg.attacchi:
            nota("--- " + nome)
            ATTACCHI[nome](arg)

    return esegui(tutti, " ".join(arg.attacchi))


if __name__ == "__main__":
    sys.exit(main())
