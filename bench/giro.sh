#!/usr/bin/env bash
# Banco di prova di un giro del programma Linux: la CPU per giro del programma intero contro il
# pavimento della sua richiesta (libcurl, un handle, le autorità lette una volta, una connessione
# TLS nuova per GET), le chiamate al sistema di 10 giri (quante, quanti flush del disco, quante
# scritture dello storico), la memoria residente dopo 300 giri; poi la sonda di /proc contro la
# scansione più nuda in C degli stessi processi, con le sue chiamate per scansione. Stampa cifre;
# non è una prova e non fallisce per una cifra sopra l'obiettivo.
#
#   bash bench/giro.sh              (GIRI=giri misurati, PROGRAMMA=un altro ticchetto-e2e)
#
# Serve la build nativa (ticchetto-e2e, il finto endpoint); strace e il resto li installa. Da root gira in uno
# spazio di rete suo (unshare -n): le porte 8787 e 18787 della macchina non c'entrano; se no le
# vuole libere. Solo traffico su loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

giri=${GIRI:-50}
programma=${PROGRAMMA:-$PWD/build/nativo/e2e/linux/ticchetto-e2e}
finto=$PWD/build/nativo/aiutanti/finto/ticchetto-finto-endpoint
certificati=$PWD/build/nativo/certificati
for f in "$programma" "$finto"; do
  [ -x "$f" ] || { echo "manca $f: cmake --build --preset nativo" >&2; exit 1; }
done
source script/installa.sh
installa_mancanti strace python3 cmake ninja-build g++ libcurl4-openssl-dev libboost-dev libssl-dev
richiedi_programmi strace:strace python3:python3 cmake:cmake ninja:ninja-build

if [ "$(id -u)" = 0 ] && [ -z "${GIRO_IN_SPAZIO_SUO:-}" ]; then
  exec unshare -n env GIRO_IN_SPAZIO_SUO=1 bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi

# L'autorità che il programma delle prove ha scritta dentro di sé sta in build/nativo.
bash aiutanti/finto/certificati.sh "$certificati" >/dev/null
echo "== Costruisco i pavimenti (Release) in build/bench"
cmake -S bench -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target banco-richiesta banco-scansione >/dev/null

echo "== Carico all'inizio: $(uptime)"
echo "== Un giro ($programma)"
python3 bench/giro.py --programma "$programma" --finto "$finto" --certificati "$certificati" \
  --richiesta build/bench/banco-richiesta --giri "$giri"

echo "== La sonda di /proc"
build/bench/banco-scansione --volte 200
tmp=$(mktemp -d /tmp/ticchetto-scansione.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for modo in sonda nuda; do
  strace -f -c -o "$tmp/$modo" build/bench/banco-scansione --solo "$modo" --volte 100 >/dev/null
  # Le colonne di strace -c: % tempo, secondi, µs per chiamata, chiamate, [errori], nome.
  awk -v modo="$modo" '$NF == "total" { t = $4 }
    $NF ~ /^(openat|open|read|close|fstat|newfstatat|stat|statx|getdents64)$/ {
      c = c sprintf(" %s %.1f", $NF, $4 / 100) }
    END { printf "chiamate per scansione, %s: %.1f (%s )\n", modo, t / 100, c }' "$tmp/$modo"
done
echo "== Carico alla fine: $(uptime)"
