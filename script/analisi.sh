#!/usr/bin/env bash
# clang-tidy coi controlli di .clang-tidy su ogni sorgente nostro della build nativa (serve il
# suo compile_commands.json: prima cmake --preset nativo). Un avviso solo e si fallisce.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/nativo}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "Manca $build/compile_commands.json: prima cmake --preset nativo." >&2
  exit 2
fi
# Solo i nostri sorgenti: quelli che la build genera e quelli d'altri restano fuori.
cartelle='(nucleo|sistema|rete|programma|risorse|aiutanti|e2e|fuzz|bench)'
run-clang-tidy -p "$build" -j "${LAVORI:-2}" -quiet "^$PWD/$cartelle/"
