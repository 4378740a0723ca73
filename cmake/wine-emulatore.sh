#!/usr/bin/env bash
# Esegue un programma Windows sotto Wine, nel prefisso della cartella di build corrente
# (mai ~/.wine). Il prefisso lo crea la build (bersaglio prefisso_wine); qui lo si crea solo
# se manca, per chi lancia a mano.
set -euo pipefail
build="${TICCHETTO_BUILD:-}"
if [ -z "$build" ]; then
  # La cartella di build è quella che contiene CMakeCache.txt, risalendo dal programma.
  d=$(cd "$(dirname "$1")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  build="$d"
fi
export WINEPREFIX="${WINEPREFIX:-$build/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
# Senza display Wine non crea finestre: le prove della barra girano allora sotto un Xvfb
# tutto loro.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
fi
exec wine "$@"
