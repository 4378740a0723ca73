#!/usr/bin/env bash
# Il comando delle prove: installa quel che manca, configura e costruisce le tre build
# (nativa, sanitizzata, Windows) e fa girare tutte le prove. Da lanciare dalla radice del
# progetto o da dove si vuole.
set -euo pipefail
cd "$(dirname "$0")/.."

pacchetti=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix wine64 xvfb xauth libboost-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev)
mancanti=()
for p in "${pacchetti[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || mancanti+=("$p")
done
if [ ${#mancanti[@]} -gt 0 ]; then
  echo "== Installo: ${mancanti[*]}"
  sudo_=""; [ "$(id -u)" -ne 0 ] && sudo_=sudo
  $sudo_ apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y --no-install-recommends "${mancanti[@]}"
fi

for preset in nativo sanitizzato windows; do
  echo "== Build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== Prove $preset"
  ctest --preset "$preset" -j2
done
# Un giro breve di fuzzing (clang + libFuzzer): per quanto si vuole, a mano, col comando del README.
echo "== Fuzzing breve"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus/json
build/fuzz/fuzz/json_fuzz -max_total_time=30 -max_len=4096 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus/json fuzz/corpus/json

echo "== Tutte le prove sono passate"
