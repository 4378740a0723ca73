#!/usr/bin/env python3
"""Genera l'icona del Ticchetto dal disegno in ragno.txt (un carattere per pixel).

Scrive ticchetto.ico (tre PNG RGBA a 8 bit, 16, 32 e 48 pixel, in quest'ordine), la sua
variante ticchetto_attenzione.ico (lo stesso ragno col segno d'attenzione, un bollo rosso con
l'anello bianco nell'angolo in basso a destra) e icona.cpp, i byte delle due come array C++ per
la barra. Solo la libreria standard: i PNG si scrivono con zlib e struct.

    python3 genera_icona.py              rigenera i due file accanto a questo script
    python3 genera_icona.py --verifica   esce con 1 se i file non corrispondono al disegno
    python3 genera_icona.py --anteprima F.png   il disegno ingrandito, per guardarlo
"""

import struct
import sys
import zlib
from pathlib import Path

CARTELLA = Path(__file__).resolve().parent
LATI = (16, 32, 48)
FIRMA_PNG = b"\x89PNG\r\n\x1a\n"


def leggi_disegno(percorso):
    """Dà la tavolozza {carattere: (r, g, b, a)} e i disegni {lato: [righe]}."""
    tavolozza, disegni, lato = {}, {}, None
    for numero, riga in enumerate(percorso.read_text(encoding="utf-8").splitlines(), 1):
        riga = riga.rstrip()
        if not riga or riga.startswith("#"):
            continue
        if riga.startswith("[") and riga.endswith("]"):
            lato = int(riga[1:-1])
            disegni[lato] = []
        elif lato is None:
            carattere, _, colore = riga.partition("=")
            carattere, colore = carattere.strip(), colore.strip()
            if len(carattere) != 1 or len(colore) != 8:
                sys.exit(f"{percorso}:{numero}: colore atteso come 'c = RRGGBBAA'")
            tavolozza[carattere] = tuple(bytes.fromhex(colore))
        else:
            disegni[lato].append(riga)
    for lato in LATI:
        righe = disegni.get(lato)
        if righe is None or len(righe) != lato or any(len(r) != lato for r in righe):
            sys.exit(f"{percorso}: il disegno [{lato}] deve avere {lato} righe di {lato} caratteri")
        ignoti = {c for r in righe for c in r} - tavolozza.keys()
        if ignoti:
            sys.exit(f"{percorso}: caratteri senza colore nel disegno [{lato}]: {sorted(ignoti)}")
    return tavolozza, disegni


def pixel(tavolozza, righe):
    return [[tavolozza[c] for c in riga] for riga in righe]


# Il segno d'attenzione: diametro del bollo e spessore dell'anello per lato. L'anello bianco lo
# stacca dal ragno e da una barra scura, il rosso pieno da una barra chiara.
BOLLO = {16: (7, 1), 32: (13, 2), 48: (19, 3)}
ROSSO = (0xE0, 0x1B, 0x1B, 0xFF)
BIANCO = (0xFF, 0xFF, 0xFF, 0xFF)


def con_segno(immagine):
    """Il bollo nell'angolo in basso a destra, disegnato sopra il ragno; solo interi, così i
    byte sono sempre gli stessi."""
    lato = len(immagine)
    diametro, anello = BOLLO[lato]
    interno = diametro - 2 * anello
    nuova = [list(riga) for riga in immagine]
    x0 = y0 = lato - diametro
    for y in range(diametro):
        for x in range(diametro):
            # In coordinate raddoppiate il centro del bollo cade sul centro di un pixel o fra due.
            dx, dy = 2 * x + 1 - diametro, 2 * y + 1 - diametro
            distanza = dx * dx + dy * dy
            if distanza <= interno * interno:
                nuova[y0 + y][x0 + x] = ROSSO
            elif distanza <= diametro * diametro:
                nuova[y0 + y][x0 + x] = BIANCO
    return nuova


def pezzo(tipo, dati):
    return struct.pack(">I", len(dati)) + tipo + dati + struct.pack(">I", zlib.crc32(tipo + dati))


def png(immagine):
    alto, largo = len(immagine), len(immagine[0])
    # Ogni riga col filtro 0: il disegno è a tinte piatte e zlib lo stringe già bene.
    grezzi = b"".join(b"\x00" + bytes(v for p in riga for v in p) for riga in immagine)
    return (FIRMA_PNG + pezzo(b"IHDR", struct.pack(">IIBBBBB", largo, alto, 8, 6, 0, 0, 0)) +
            pezzo(b"IDAT", zlib.compress(grezzi, 9)) + pezzo(b"IEND", b""))


def ico(immagini):
    """ICONDIR, poi una voce di 16 byte per immagine, poi le immagini nello stesso ordine."""
    testa = struct.pack("<HHH", 0, 1, len(immagini))
    posizione = len(testa) + 16 * len(immagini)
    voci, corpi = b"", b""
    for lato, dati in immagini:
        voci += struct.pack("<BBBBHHII", lato % 256, lato % 256, 0, 0, 0, 32, len(dati), posizione)
        corpi += dati
        posizione += len(dati)
    return testa + voci + corpi


def array_cpp(nome, dati):
    # Sedici byte per riga: è già la forma che clang-format darebbe.
    righe = [", ".join(f"0x{b:02x}" for b in dati[i:i + 16]) + "," for i in range(0, len(dati), 16)]
    corpo = "\n".join("    " + r for r in righe)
    return f"constexpr std::uint8_t {nome}[{len(dati)}] = {{\n{corpo}\n}};\n\n"


def sorgente_cpp(dati, attenzione):
    return ("// Generato da genera_icona.py a partire da ragno.txt: non modificare a mano.\n"
            '#include "risorse/icona.h"\n\n'
            "namespace risorse {\n\n"
            "namespace {\n\n" + array_cpp("icona", dati) +
            array_cpp("iconaAttenzione", attenzione) + "}  // namespace\n\n"
            "std::span<const std::uint8_t> IconaICO() {\n"
            "  return icona;\n"
            "}\n\n"
            "std::span<const std::uint8_t> IconaAttenzioneICO() {\n"
            "  return iconaAttenzione;\n"
            "}\n\n"
            "}  // namespace risorse\n")


def decodifica_png(dati):
    """Lettura minima dei nostri PNG (RGBA a 8 bit, senza interlacciamento), per la verifica."""
    assert dati[:8] == FIRMA_PNG
    pos, idat, largo, alto = 8, b"", 0, 0
    while pos < len(dati):
        (lunghezza,) = struct.unpack(">I", dati[pos:pos + 4])
        tipo, corpo = dati[pos + 4:pos + 8], dati[pos + 8:pos + 8 + lunghezza]
        if tipo == b"IHDR":
            largo, alto, bit, colore, _, _, interl = struct.unpack(">IIBBBBB", corpo)
            assert (bit, colore, interl) == (8, 6, 0)
        elif tipo == b"IDAT":
            idat += corpo
        pos += 12 + lunghezza
    grezzi, passo, prima = zlib.decompress(idat), largo * 4, bytearray(largo * 4)
    immagine = []
    for y in range(alto):
        filtro = grezzi[y * (passo + 1)]
        riga = bytearray(grezzi[y * (passo + 1) + 1:(y + 1) * (passo + 1)])
        for i in range(passo):
            a = riga[i - 4] if i >= 4 else 0
            b = prima[i]
            c = prima[i - 4] if i >= 4 else 0
            if filtro == 1:
                riga[i] = (riga[i] + a) & 255
            elif filtro == 2:
                riga[i] = (riga[i] + b) & 255
            elif filtro == 3:
                riga[i] = (riga[i] + (a + b) // 2) & 255
            elif filtro == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                riga[i] = (riga[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        immagine.append([tuple(riga[x * 4:x * 4 + 4]) for x in range(largo)])
        prima = riga
    return immagine


def immagini(tavolozza, disegni, segno):
    """{lato: pixel} del ragno, col segno d'attenzione se `segno`."""
    return {lato: (con_segno if segno else lambda i: i)(pixel(tavolozza, disegni[lato]))
            for lato in LATI}


def verifica_ico(nome, attese, errori):
    """Confronta i pixel, non i byte: un altro zlib può comprimere in modo diverso."""
    dati = (CARTELLA / nome).read_bytes()
    riservato, tipo, quante = struct.unpack("<HHH", dati[:6])
    if (riservato, tipo, quante) != (0, 1, len(LATI)):
        errori.append(f"l'intestazione di {nome} è sbagliata")
    for i, lato in enumerate(LATI):
        w, h, colori, ris, piani, bit, dimensione, posizione = struct.unpack(
            "<BBBBHHII", dati[6 + 16 * i:22 + 16 * i])
        if (w, h, colori, ris, piani, bit) != (lato, lato, 0, 0, 0, 32):
            errori.append(f"la voce {i} di {nome} è sbagliata")
        elif decodifica_png(dati[posizione:posizione + dimensione]) != attese[lato]:
            errori.append(f"i pixel {lato}x{lato} di {nome} non sono quelli di ragno.txt")
    return dati


def verifica(tavolozza, disegni):
    errori = []
    dati = verifica_ico("ticchetto.ico", immagini(tavolozza, disegni, False), errori)
    attenzione = verifica_ico("ticchetto_attenzione.ico", immagini(tavolozza, disegni, True),
                              errori)
    if (CARTELLA / "icona.cpp").read_text(encoding="utf-8") != sorgente_cpp(dati, attenzione):
        errori.append("icona.cpp non ha i byte di ticchetto.ico e ticchetto_attenzione.ico")
    for e in errori:
        print(f"genera_icona: {e}; rigenera con python3 genera_icona.py", file=sys.stderr)
    return not errori


def anteprima(tavolozza, disegni, destinazione, scala=8):
    """I tre disegni affiancati e ingranditi, su un fondo a scacchi che mostra la trasparenza;
    sotto, quelli col segno d'attenzione su una barra chiara e su una scura."""
    alto, largo = max(LATI) * scala * 3, sum(LATI) * scala + scala * (len(LATI) + 1)
    fondi = [lambda x, y: (200, 200, 200, 255) if (x // 4 + y // 4) % 2 else (240, 240, 240, 255),
             lambda x, y: (243, 243, 243, 255), lambda x, y: (32, 32, 32, 255)]
    tela = [[fondi[y // (max(LATI) * scala)](x, y) for x in range(largo)] for y in range(alto)]
    for fila, segno in enumerate((False, True, True)):
        disegna(tela, immagini(tavolozza, disegni, segno), fila * max(LATI) * scala, scala)
    Path(destinazione).write_bytes(png(tela))


def disegna(tela, figure, y_base, scala):
    x0 = scala
    for lato in LATI:
        for y, riga in enumerate(figure[lato]):
            for x, (r, g, b, a) in enumerate(riga):
                for dy in range(scala):
                    for dx in range(scala):
                        fondo = tela[y_base + y * scala + dy][x0 + x * scala + dx]
                        tela[y_base + y * scala + dy][x0 + x * scala + dx] = tuple(
                            (v * a + f * (255 - a)) // 255 for v, f in zip((r, g, b), fondo)) + (
                                255,)
        x0 += lato * scala + scala


def main(argomenti):
    tavolozza, disegni = leggi_disegno(CARTELLA / "ragno.txt")
    if argomenti[:1] == ["--verifica"]:
        return 0 if verifica(tavolozza, disegni) else 1
    if argomenti[:1] == ["--anteprima"] and len(argomenti) == 2:
        anteprima(tavolozza, disegni, argomenti[1])
        return 0
    if argomenti:
        print(__doc__, file=sys.stderr)
        return 2
    dati, attenzione = (ico([(lato, png(figure[lato])) for lato in LATI])
                        for figure in (immagini(tavolozza, disegni, s) for s in (False, True)))
    (CARTELLA / "ticchetto.ico").write_bytes(dati)
    (CARTELLA / "ticchetto_attenzione.ico").write_bytes(attenzione)
    (CARTELLA / "icona.cpp").write_text(sorgente_cpp(dati, attenzione), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
