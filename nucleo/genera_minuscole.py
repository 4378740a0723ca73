#!/usr/bin/env python3
"""Genera minuscole.inc, la tabella della mappatura semplice in minuscolo di Unicode.

Uso (dalla radice del progetto, con il pacchetto Debian unicode-data installato):

    python3 nucleo/genera_minuscole.py
    python3 nucleo/genera_minuscole.py --dati /percorso/UnicodeData.txt --uscita file.inc

Legge il campo 13 di UnicodeData.txt (Simple_Lowercase_Mapping) e scrive una riga per ogni
tratto di caratteri che scende di uno stesso scarto a passo 1 o 2, in ordine di codice, perché
testo.cpp la cerchi per bisezione. La versione di Unicode si ricava da ReadMe.txt o
DerivedAge.txt accanto ai dati (o si dà con --versione). Rieseguirlo sugli stessi dati dà lo
stesso file byte per byte; il file generato va nel repository, così la build non ha bisogno
dei dati.
"""

import argparse
import os
import re
import sys

QUI = os.path.dirname(os.path.abspath(__file__))


def leggiMappatura(percorso):
    mappa = {}
    with open(percorso, encoding="utf-8") as f:
        for riga in f:
            campi = riga.rstrip("\n").split(";")
            if len(campi) < 15:
                continue
            if campi[13]:
                mappa[int(campi[0], 16)] = int(campi[13], 16)
    return mappa


def trovaVersione(cartella):
    # ReadMe.txt dice "for Version 15.0.0"; DerivedAge.txt si apre con "DerivedAge-15.0.0.txt".
    prove = [
        ("ReadMe.txt", r"for Version (\d+\.\d+\.\d+)"),
        ("DerivedAge.txt", r"DerivedAge-(\d+\.\d+\.\d+)\.txt"),
    ]
    for nome, modello in prove:
        try:
            with open(os.path.join(cartella, nome), encoding="utf-8") as f:
                m = re.search(modello, f.read())
        except OSError:
            continue
        if m:
            return m.group(1)
    return None


def tratti(mappa):
    """Tratti (primo, ultimo, passo, scarto): c in [primo, ultimo], (c-primo)%passo==0."""
    uscita = []
    for c in sorted(mappa):
        scarto = mappa[c] - c
        if uscita:
            primo, ultimo, passo, s = uscita[-1]
            salto = c - ultimo
            # A passo 2 il carattere saltato non deve avere una mappatura sua: i tratti restano
            # intervalli disgiunti e la bisezione trova al più un candidato.
            libero = salto == 1 or (salto == 2 and (ultimo + 1) not in mappa)
            if s == scarto and libero and (primo == ultimo or salto == passo):
                uscita[-1] = (primo, c, salto, s)
                continue
        uscita.append((c, c, 1, scarto))
    return uscita


def verifica(mappa, elenco):
    espansa = {}
    for primo, ultimo, passo, scarto in elenco:
        for c in range(primo, ultimo + 1, passo):
            espansa[c] = c + scarto
    if espansa != mappa:
        sys.exit("errore: la tabella compatta non riproduce la mappatura")
    for a, b in zip(elenco, elenco[1:]):
        if a[1] >= b[0]:
            sys.exit("errore: tratti sovrapposti")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--dati", default="/usr/share/unicode/UnicodeData.txt")
    p.add_argument("--uscita", default=os.path.join(QUI, "minuscole.inc"))
    p.add_argument("--versione", help="versione di Unicode, se non si ricava dai dati")
    a = p.parse_args()

    versione = a.versione or trovaVersione(os.path.dirname(os.path.abspath(a.dati)))
    if not versione:
        sys.exit("errore: versione di Unicode sconosciuta, datela con --versione")
    mappa = leggiMappatura(a.dati)
    elenco = tratti(mappa)
    verifica(mappa, elenco)

    righe = [
        "// Generato da genera_minuscole.py: non modificare a mano, rieseguire lo script.",
        f"// Unicode {versione}, UnicodeData.txt campo 13 (Simple_Lowercase_Mapping):",
        f"// {len(mappa)} caratteri in {len(elenco)} tratti {{primo, ultimo, passo, scarto}}.",
    ]
    for primo, ultimo, passo, scarto in elenco:
        righe.append(f"{{0x{primo:05X}, 0x{ultimo:05X}, {passo}, {scarto}}},")
    with open(a.uscita, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(righe) + "\n")
    print(f"{a.uscita}: Unicode {versione}, {len(mappa)} caratteri, {len(elenco)} tratti")


if __name__ == "__main__":
    main()
