#!/usr/bin/env python3
"""Avvia una prova Windows sotto Wine con i quattro finti endpoint in TLS di Linux accanto.

La build Windows non ha OpenSSL: i finti in TLS sono quelli della build nativa. Qui si fanno
(se servono) autorità e certificati di prova, si mette l'autorità fra le radici del solo
prefisso Wine della prova (mai ~/.wine, mai l'host), si avviano i finti su porte scelte dal
sistema e si lancia il comando dopo "--" con WINEPREFIX e TICCHETTO_TLS nell'ambiente.
TICCHETTO_TLS è la cartella, vista da Wine, con porte.txt, risposta.txt e i registri.

Uso: finti-tls-wine.py --certificati DIR --script-certificati SH --finto EXE --fidati EXE
                       --prefisso DIR --cartella DIR -- COMANDO...
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import time

CERTIFICATI = ("valido", "sconosciuto", "altro_nome", "scaduto")


def percorso_z(percorso):
    return "Z:" + os.path.abspath(percorso).replace("/", "\\")


def ambiente_wine(prefisso):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefisso, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def prepara_prefisso(arg, env):
    if not os.path.exists(os.path.join(arg.prefisso, "system.reg")):
        subprocess.run(["wineboot", "--init"], env=env, check=True, timeout=300,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    autorita = os.path.join(arg.certificati, "autorita.pem")
    r = subprocess.run(["wine", arg.fidati, percorso_z(autorita)], env=env, timeout=120,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"autorità di prova non messa fra le radici del prefisso: {r.stderr.strip()}")


def avvia_finti(arg):
    finti, porte = [], {}
    risposta = os.path.join(arg.cartella, "risposta.txt")
    with open(risposta, "w") as f:
        f.write("200\n\n{}")
    for nome in CERTIFICATI:
        base = os.path.join(arg.certificati, nome)
        p = subprocess.Popen(
            [arg.finto, "--porta", "0", "--risposta", risposta,
             "--registro", os.path.join(arg.cartella, f"registro_{nome}.txt"),
             "--certificato", base + ".pem", "--chiave", base + ".chiave"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        finti.append(p)
        pronti, _, _ = select.select([p.stdout], [], [], 30)
        riga = p.stdout.readline().decode(errors="replace").split() if pronti else []
        if len(riga) != 2 or riga[0] != "pronto":
            ferma(finti)
            sys.exit(f"il finto in TLS con {nome} non è partito: {riga}")
        porte[nome] = riga[1]
    with open(os.path.join(arg.cartella, "porte.txt"), "w") as f:
        f.writelines(f"{n} {p}\n" for n, p in porte.items())
    return finti


def ferma(finti):
    for p in finti:
        p.terminate()
    for p in finti:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit(__doc__)
    dopo = argv.index("--")
    p = argparse.ArgumentParser()
    for opzione in ("--certificati", "--script-certificati", "--finto", "--fidati", "--prefisso",
                    "--cartella"):
        p.add_argument(opzione, required=True)
    arg = p.parse_args(argv[:dopo])
    comando = argv[dopo + 1:]

    if not os.access(arg.finto, os.X_OK):
        sys.exit(f"manca il finto di Linux {arg.finto}: prima la build nativa "
                 "(cmake --preset nativo && cmake --build --preset nativo)")
    subprocess.run(["bash", arg.script_certificati, arg.certificati], check=True, timeout=120)
    env = ambiente_wine(arg.prefisso)
    prepara_prefisso(arg, env)
    shutil.rmtree(arg.cartella, ignore_errors=True)
    os.makedirs(arg.cartella)
    finti = avvia_finti(arg)
    try:
        env["TICCHETTO_TLS"] = percorso_z(arg.cartella)
        return subprocess.run(comando, env=env, stdin=subprocess.DEVNULL).returncode
    finally:
        ferma(finti)


if __name__ == "__main__":
    sys.exit(main())
