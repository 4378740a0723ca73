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
# Del resoconto restano gli avvisi: non le righe di comando di ogni file né i conteggi di quelli
# soppressi (le intestazioni d'altri).
if ! run-clang-tidy -p "$build" -j "${LAVORI:-2}" -quiet "^$PWD/$cartelle/" 2>&1 |
  sed -e '/^clang-tidy-[0-9]* /d' -e '/^Suppressed [0-9]* warnings/d' \
    -e '/[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$/d' -e '/^Use -header-filter=/d'; then
  echo "clang-tidy ha trovato qualcosa (controlli in .clang-tidy)." >&2
  exit 1
fi
