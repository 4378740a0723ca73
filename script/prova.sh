#!/usr/bin/env bash
# Il comando delle prove: installa quel che manca, controlla il formato, configura e costruisce
# (ogni avviso del compilatore è un errore) le build nativa, passata anche per clang-tidy,
# sanitizzata (ASan + UBSan), Windows (prove sotto Wine) e ThreadSanitizer, fa girare tutte le
# prove, browser compreso, e un giro breve dei fuzzer. Da lanciare dalla radice del
# progetto o da dove si vuole.
set -euo pipefail
cd "$(dirname "$0")/.."

pacchetti=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth libboost-dev libcurl4-openssl-dev
  libssl-dev openssl clang libclang-rt-14-dev clang-format clang-tidy chromium python3 git
  dpkg-dev xz-utils lintian systemd prometheus libsystemd-dev dbus-daemon python3-dbus
  python3-gi)
# Node.js e npm ci sono già sulla macchina (di NodeSource); quelli di Debian solo se mancano.
command -v npm >/dev/null || pacchetti+=(nodejs npm)
source script/installa.sh
installa_mancanti "${pacchetti[@]}"
richiedi_programmi cmake:cmake ninja:ninja-build g++:g++ clang++:clang \
  clang-format:clang-format clang-tidy:clang-tidy run-clang-tidy:clang-tidy \
  x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 wine:wine wineboot:wine \
  wineserver:wine xvfb-run:xvfb Xvfb:xvfb xauth:xauth chromium:chromium node:nodejs \
  npm:npm python3:python3 openssl:openssl git:git lintian:lintian \
  systemd-analyze:systemd dpkg-shlibdeps:dpkg-dev promtool:prometheus \
  dbus-daemon:dbus-daemon

# playwright-core per le prove della pagina: solo il pacchetto npm, il browser è quello di Debian.
if [ ! -d node_modules/playwright-core ]; then
  echo "== npm ci"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

# Il formato prima di tutto: costa un secondo, e un file fuori formato ferma le prove.
echo "== Formato"
bash script/formato.sh

rifatti=()
for preset in nativo sanitizzato windows windows-e2e tsan; do
  echo "== Build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = nativo ]; then
    echo "== clang-tidy"
    bash script/analisi.sh build/nativo
  fi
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

# Il rilascio: lo stesso commit costruito qui e in un clone in una cartella d'altro nome, dopo,
# dà gli stessi SHA256SUMS; il pacchetto passa lintian senza errori, si installa con dpkg, mette
# i file al loro posto, la sua unità passa systemd-analyze verify, e si toglie.
echo "== Rilascio riproducibile"
bash script/rilascio.sh
altrove=$(mktemp -d /tmp/ticchetto-rilascio.XXXXXX)
git clone -q "$PWD" "$altrove/un altro clone"
bash "$altrove/un altro clone/script/rilascio.sh" >/dev/null
if ! cmp dist/SHA256SUMS "$altrove/un altro clone/dist/SHA256SUMS"; then
  diff dist/SHA256SUMS "$altrove/un altro clone/dist/SHA256SUMS" || true
  echo "Due rilasci dello stesso commit danno byte diversi." >&2
  exit 1
fi
rm -rf "$altrove"
echo "== Lintian"
deb=$(ls dist/ticchetto_*_amd64.deb)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "== Installo il pacchetto e lo tolgo"
dpkg -i "$deb"
for f in /usr/bin/ticchetto /usr/lib/systemd/user/ticchetto.service \
  /usr/share/man/man1/ticchetto.1.gz /usr/share/doc/ticchetto/copyright \
  /usr/share/doc/ticchetto/changelog.gz; do
  [ -f "$f" ] || { echo "Il pacchetto non ha messo $f." >&2; exit 1; }
done
/usr/bin/ticchetto --version
# Il gestore dell'utente, anche fuori linea, vuole la sua cartella di runtime.
runtime=$(mktemp -d /tmp/ticchetto-runtime.XXXXXX)
XDG_RUNTIME_DIR=$runtime systemd-analyze verify --user /usr/lib/systemd/user/ticchetto.service
XDG_RUNTIME_DIR=$runtime systemd-analyze security --user --offline=yes \
  /usr/lib/systemd/user/ticchetto.service | tail -1
rm -rf "$runtime"
dpkg -r ticchetto
if [ -e /usr/bin/ticchetto ] || [ -e /usr/lib/systemd/user/ticchetto.service ]; then
  echo "dpkg -r ha lasciato i file del pacchetto." >&2
  exit 1
fi

echo "== Tutte le prove sono passate"
if [ ${#rifatti[@]} -eq 0 ]; then
  echo "== Nessuno scenario sotto Wine ha avuto bisogno del secondo tentativo"
else
  echo "== Passati solo al secondo tentativo: ${rifatti[*]}"
fi
