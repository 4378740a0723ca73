#!/usr/bin/env python3
"""Solo l'utente del programma disinstalla: il vero ticchetto, da root, e un altro utente del PC
(nobody, con setpriv) che chiede /disinstalla dal loopback. Riceve 403 con la frase, e il
programma gira ancora con tutti i suoi file; lo stesso utente poi disinstalla come sempre.

Uso: proprietario.py --cartella DIR --porta-endpoint N --programma EXE --finto-endpoint EXE
                     --certificati DIR
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from comune import (  # noqa: E402
    argomenti_del_pilota,
    PAGINA_STATO, PORTA, aspetta_fine, disinstalla, esegui, nota, uso, verifica)
from linux import SALTA, Scena  # noqa: E402

ALTRO_UTENTE = 65534
FRASE = "La disinstallazione si fa dal PC su cui gira il Ticchetto, con lo stesso utente.\n"


# Il cliente dell'altro utente: Python stesso, sotto setpriv; stampa lo status e il corpo.
CLIENTE = """
import http.client, sys
ospite, metodo, origine = sys.argv[1:4]
c = http.client.HTTPConnection(ospite, %d, timeout=10)
c.request(metodo, "/disinstalla", body=b"" if metodo == "POST" else None,
          headers={"Host": "localhost:%d", "Origin": origine})
r = c.getresponse()
sys.stdout.write(str(r.status) + "\\n" + r.read().decode())
""" % (PORTA, PORTA)


def chiedi_da_altro_utente(metodo, ospite):
    """/disinstalla chiesta da un processo di un altro utente: (status, corpo)."""
    uscita = subprocess.run(
        ["setpriv", f"--reuid={ALTRO_UTENTE}", f"--regid={ALTRO_UTENTE}", "--clear-groups",
         sys.executable, "-c", CLIENTE, ospite, metodo, PAGINA_STATO],
        cwd="/", capture_output=True, text=True, timeout=20)
    verifica(uscita.returncode == 0, f"il cliente di {ALTRO_UTENTE}: {uscita.stderr!r}")
    stato, _, corpo = uscita.stdout.partition("\n")
    return int(stato), corpo


def scenario_altro_utente(arg):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("serve root e setpriv per chiedere da un altro utente", flush=True)
        sys.exit(SALTA)
    with Scena(arg, "proprietario", grafica=False, systemd=True) as s:
        s.avvia_endpoint()
        s.apri_cancello()
        p = s.avvia()
        s.aspetta_servizio()
        unita = os.path.join(s.config, "systemd", "user", "ticchetto.service")
        s.aspetta_riga(p, "ok, prossimo giro fra 60 s")
        verifica(os.path.exists(unita), "nessuna unità scritta")

        for metodo, ospite in (("POST", "127.0.0.1"), ("POST", "::1"), ("GET", "localhost")):
            stato, corpo = chiedi_da_altro_utente(metodo, ospite)
            nota(f"{metodo} /disinstalla su {ospite} da {ALTRO_UTENTE}: {stato} {corpo.strip()}")
            verifica((stato, corpo) == (403, FRASE), f"{metodo} su {ospite}: {stato} {corpo!r}")
        time.sleep(3)  # una disinstallazione finirebbe il processo circa 2 s dopo la risposta
        verifica(p.poll() is None, f"il programma è finito con {p.returncode}")
        verifica(uso()["stato"] == "ok", "il programma non risponde più")
        verifica(os.path.exists(s.programma) and os.path.exists(unita),
                 "il programma o la sua unità sono spariti")
        verifica(not any("disinstall" in riga for riga in s.registro(p)),
                 f"registro: {s.registro(p)}")

        # Lo stesso utente, dalla pagina, disinstalla come sempre.
        stato, _, corpo = disinstalla({"Host": f"localhost:{PORTA}", "Origin": PAGINA_STATO})
        verifica(stato == 200 and "Ticchetto disinstallato" in corpo,
                 f"POST /disinstalla dall'utente: {stato} {corpo!r}")
        codice, _ = aspetta_fine(p, 20)
        verifica(codice == 0, f"stato d'uscita {codice}")
        verifica(not os.path.exists(s.programma) and not os.path.exists(unita),
                 "dopo la disinstallazione il programma o l'unità ci sono ancora")
        nota("lo stesso utente ha disinstallato; il processo è finito con 0")


def main():
    p = argomenti_del_pilota(__doc__.splitlines()[0])
    arg = p.parse_args()
    return esegui(lambda: scenario_altro_utente(arg), "altro_utente")


if __name__ == "__main__":
    sys.exit(main())
