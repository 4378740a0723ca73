#!/usr/bin/env bash
# Il programma Windows sotto Wine: installa quel che manca, costruisce ticchetto.exe
# (preset windows) e lo avvia sotto Wine, in un prefisso tutto suo (build/windows/wine-avvio, mai
# ~/.wine) e nel desktop virtuale di Wine, l'unico che abbia un'area di notifica per l'icona.
# Senza display lo fa su un Xvfb. Resta su finché il programma gira, o fino a Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${TICCHETTO_COSTRUITO:-}" ]; then
  pacchetti=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth libboost-dev
    googletest)
  source script/installa.sh
  installa_mancanti "${pacchetti[@]}"
  richiedi_programmi cmake:cmake ninja:ninja-build \
    x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
    x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 wine:wine wineboot:wine \
    wineserver:wine xvfb-run:xvfb Xvfb:xvfb xauth:xauth

  echo "== Build windows (ticchetto.exe)"
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target ticchetto
  export TICCHETTO_COSTRUITO=1
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "== Nessun display: il desktop di Wine gira su un Xvfb"
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

export WINEPREFIX="$PWD/build/windows/wine-avvio"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Quel che resta di un giro precedente in questo prefisso.
wineserver -k 2>/dev/null || true

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Preparo il prefisso Wine $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  impostazioni="$WINEPREFIX/ticchetto-avvio.reg"
  # Il driver X11 (wineboot senza display lascia "null") e un desktop virtuale per ogni
  # programma del prefisso, compreso quello che Wine avvia dalla chiave Run.
  cat >"$impostazioni" <<'FINE'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="x11"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Ticchetto"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Ticchetto"="1024x768"
FINE
  wine reg import "Z:${impostazioni//\//\\}" >/dev/null 2>&1
  wineserver -w
fi

# Una copia nel prefisso: la disinstallazione dalla pagina cancella quella, non la build.
cartella="$WINEPREFIX/drive_c/Ticchetto"
mkdir -p "$cartella"
cp build/windows/ticchetto.exe "$cartella/ticchetto.exe"

servito() {
  exec 3<>/dev/tcp/127.0.0.1/8787 || return 1
  printf 'GET /uso.json HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
  local riga=""
  IFS= read -r -t 5 riga <&3 || true
  exec 3<&-
  [[ $riga == "HTTP/1."?" 200"* ]]
}

if servito 2>/dev/null; then
  echo "Attenzione: qualcosa risponde già su http://localhost:8787 (un altro Ticchetto?)." \
    "Questo aprirà soltanto la sua pagina e finirà."
fi

fine() {
  trap - INT TERM EXIT
  echo
  echo "== Fermo Wine nel prefisso $WINEPREFIX"
  wineserver -k 2>/dev/null || true
}
trap fine INT TERM EXIT

# Se la porta è già di un'altra copia, questa apre soltanto la pagina ed esce: per questo si
# aspetta il servizio e poi il prefisso intero, non il processo lanciato qui.
wine 'C:\Ticchetto\ticchetto.exe' >/dev/null 2>&1 &
for _ in $(seq 1 600); do
  servito 2>/dev/null && break
  sleep 0.1
done
if ! servito 2>/dev/null; then
  echo "Il Ticchetto non risponde su http://localhost:8787 dopo un minuto." >&2
  exit 1
fi
echo
echo "Il Ticchetto gira sotto Wine (display $DISPLAY)."
echo "Pagina di stato (dice anche l'indirizzo da scrivere nel gadget): http://localhost:8787"
echo "Ctrl-C per fermarlo; anche \"Esci\" dal menu dell'icona lo ferma."
echo "Il token di Claude Code, sotto Wine, lo cerca in" \
  "$WINEPREFIX/drive_c/users/$(id -un)/.claude/.credentials.json"
wineserver -w
