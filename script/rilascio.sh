#!/usr/bin/env bash
# Il comando del rilascio: installa quel che manca, costruisce in Release ticchetto.exe (MinGW) e
# il programma Linux, assembla il pacchetto Debian e scrive in dist/:
#   ticchetto.exe  ticchetto  ticchetto_<versione>_amd64.deb  SHA256SUMS
# La versione è quella di project() in CMakeLists.txt. Due rilasci dello stesso commit, da due
# cartelle diverse e in momenti diversi, danno gli stessi byte: la data è quella dell'ultimo
# commit (SOURCE_DATE_EPOCH), i percorsi della cartella non entrano nei file (-ffile-prefix-map),
# il link di MinGW non scrive la sua data, e il pacchetto ha date, proprietari, permessi e ordine
# dei file fissati.
set -euo pipefail
cd "$(dirname "$0")/.."

pacchetti=(cmake ninja-build g++ libboost-dev libcurl4-openssl-dev libssl-dev libsystemd-dev
  g++-mingw-w64-x86-64-posix dpkg-dev xz-utils git)
source script/installa.sh
installa_mancanti "${pacchetti[@]}"
richiedi_programmi cmake:cmake ninja:ninja-build g++:g++ git:git \
  x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 dpkg-deb:dpkg \
  dpkg-shlibdeps:dpkg-dev sha256sum:coreutils gzip:gzip

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# Nulla della macchina o dell'utente che costruisce: lingua, fuso, permessi dei file nuovi.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

for preset in rilascio-linux rilascio-windows; do
  echo "== Build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

versione=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/rilascio-linux/CMakeCache.txt)
[ -n "$versione" ] || { echo "Non trovo la versione del progetto." >&2; exit 1; }
# Il changelog racconta la versione che si rilascia: la sua prima voce deve essere questa.
prima_voce=$(sed -n '1s/^ticchetto (\([^)]*\)).*/\1/p' pacchetto/changelog)
if [ "$prima_voce" != "$versione" ]; then
  echo "pacchetto/changelog comincia con la versione '$prima_voce', CMake dice '$versione'." >&2
  exit 1
fi

echo "== Pacchetto ticchetto_${versione}_amd64.deb"
lavoro=build/rilascio-pacchetto
rm -rf "$lavoro"
radice=$lavoro/radice
install -d -m 0755 "$radice/DEBIAN" "$radice/usr/bin" "$radice/usr/lib/systemd/user" \
  "$radice/usr/share/doc/ticchetto" "$radice/usr/share/man/man1"
install -m 0755 build/rilascio-linux/ticchetto "$radice/usr/bin/ticchetto"
build/rilascio-linux/pacchetto/unita-pacchetto >"$lavoro/ticchetto.service"
install -m 0644 "$lavoro/ticchetto.service" "$radice/usr/lib/systemd/user/ticchetto.service"
install -m 0644 pacchetto/copyright "$radice/usr/share/doc/ticchetto/copyright"
gzip -9n <pacchetto/changelog >"$radice/usr/share/doc/ticchetto/changelog.gz"
gzip -9n <pacchetto/ticchetto.1 >"$radice/usr/share/man/man1/ticchetto.1.gz"
chmod 0644 "$radice/usr/share/doc/ticchetto/changelog.gz" "$radice/usr/share/man/man1/ticchetto.1.gz"

# Le dipendenze dalle librerie che il programma usa davvero; dpkg-shlibdeps vuole un
# debian/control accanto.
mkdir -p "$lavoro/debian"
printf 'Source: ticchetto\n\nPackage: ticchetto\nArchitecture: amd64\n' >"$lavoro/debian/control"
dipendenze=$(cd "$lavoro" && dpkg-shlibdeps -O -e radice/usr/bin/ticchetto 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$dipendenze" ] || { echo "dpkg-shlibdeps non ha trovato le dipendenze." >&2; exit 1; }
rm -rf "$lavoro/debian"

# La misura come la conta dpkg: un KiB in su per file, uno per cartella.
installato=$(find "$radice/usr" -type f -printf '%s\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
cartelle=$(find "$radice/usr" -type d | wc -l)
installato=$((installato + cartelle))

cat >"$radice/DEBIAN/control" <<CONTROLLO
Package: ticchetto
Version: $versione
Architecture: amd64
Maintainer: Manutentori del Ticchetto <maintainers@users.noreply.c-seed-39f81366.example>
Installed-Size: $installato
Depends: $dipendenze
Section: utils
Priority: optional
Description: uso di Claude Code per un display sulla rete di casa
 Ticchetto legge il token OAuth di Claude Code dell'utente, chiede una volta al
 minuto all'endpoint d'uso di Anthropic quanto è speso delle finestre di cinque
 ore e di sette giorni, e lo pubblica in HTTP sulla porta 8787 (/uso.json) per
 un piccolo display sulla rete di casa, con una pagina di stato in italiano su
 http://localhost:8787.
 .
 Gira come servizio dell'utente: il pacchetto installa l'unità utente di
 systemd ticchetto.service e non la abilita; la abilita ciascun utente con
 "systemctl --user enable --now ticchetto".
CONTROLLO
chmod 0644 "$radice/DEBIAN/control"
(cd "$radice" && find usr -type f | sort | xargs md5sum) >"$radice/DEBIAN/md5sums"
chmod 0644 "$radice/DEBIAN/md5sums"

# Date di tutti i file quella del commit; dpkg-deb mette i nomi in ordine, root come
# proprietario, e con SOURCE_DATE_EPOCH anche la data dei membri dell'archivio.
find "$radice" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
rm -rf dist
mkdir -p dist
deb="ticchetto_${versione}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$radice" "dist/$deb" >/dev/null

cp build/rilascio-linux/ticchetto dist/ticchetto
cp build/rilascio-windows/ticchetto.exe dist/ticchetto.exe
chmod 0755 dist/ticchetto dist/ticchetto.exe
chmod 0644 "dist/$deb"
(cd dist && sha256sum ticchetto.exe ticchetto "$deb" >SHA256SUMS)

echo "== dist/"
cat dist/SHA256SUMS
