#!/usr/bin/env bash
# Il comando delle prove: installa quel che manca, configura e costruisce le build nativa,
# sanitizzata (ASan + UBSan), Windows (prove sotto Wine) e ThreadSanitizer, fa girare tutte le
# prove, browser compreso, e un giro breve dei fuzzer. Da lanciare dalla radice del
# progetto o da dove si vuole.
set -euo pipefail
cd "$(dirname "$0")/.."

pacchetti=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth libboost-dev libcurl4-openssl-dev
  libssl-dev openssl clang libclang-rt-14-dev chromium python3 prometheus)
# Node.js e npm ci sono già sulla macchina (di NodeSource); quelli di Debian solo se mancano.
command -v npm >/dev/null || pacchetti+=(nodejs npm)
source script/installa.sh
installa_mancanti "${pacchetti[@]}"
richiedi_programmi cmake:cmake ninja:ninja-build g++:g++ clang++:clang \
  x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 wine:wine wineboot:wine \
  wineserver:wine xvfb-run:xvfb Xvfb:xvfb xauth:xauth chromium:chromium node:nodejs \
  npm:npm python3:python3 openssl:openssl promtool:prometheus

# playwright-core per le prove della pagina: solo il pacchetto npm, il browser è quello di Debian.
if [ ! -d node_modules/playwright-core ]; then
  echo "== npm ci"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

rifatti=()
for preset in nativo sanitizzato windows windows-e2e tsan; do
  echo "== Build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== Prove $preset"
  if [ "$preset" = windows-e2e ]; then
    # Ogni scenario si fa il suo prefisso e il suo Xvfb. Wine su una macchina carica ha i suoi
    # inciampi di tempi (un wineboot, un reg query): gli scenari falliti si rifanno una volta,
    # il primo tentativo resta scritto qui sopra e il riassunto in fondo li nomina.
    if ! ctest --preset "$preset"; then
      falliti="build/$preset/Testing/Temporary/LastTestsFailed.log"
      rifatti+=($(cut -d: -f2- "$falliti"))
      echo "== Rifaccio una volta: ${rifatti[*]}"
      ctest --preset "$preset" --rerun-failed
    fi
  elif [ "$preset" = windows ] && [ -z "${DISPLAY:-}" ]; then
    # Un solo Xvfb per tutte le prove sotto Wine: il desktop di Wine (e con lui l'area di
    # notifica) resta legato al primo display che vede, quindi niente display diversi per
    # eseguibile. Un wineserver rimasto da prima, senza display, si ferma.
    WINEPREFIX="$PWD/build/windows/wine" wineserver -k 2>/dev/null || true
    xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset "$preset" -j2
  else
    ctest --preset "$preset" -j2
  fi
done
# Un giro breve di fuzzing (clang + libFuzzer): per quanto si vuole, a mano, col comando del README.
echo "== Fuzzing breve"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus/json
build/fuzz/fuzz/json_fuzz -max_total_time=30 -max_len=4096 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus/json fuzz/corpus/json
mkdir -p build/fuzz/corpus/server
build/fuzz/fuzz/server_fuzz -max_total_time=30 -artifact_prefix=build/fuzz/ build/fuzz/corpus/server

echo "== Tutte le prove sono passate"
if [ ${#rifatti[@]} -eq 0 ]; then
  echo "== Nessuno scenario sotto Wine ha avuto bisogno del secondo tentativo"
else
  echo "== Passati solo al secondo tentativo: ${rifatti[*]}"
fi
