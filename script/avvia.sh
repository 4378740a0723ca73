#!/usr/bin/env bash
# Il comando per far girare il programma: installa quel che manca, costruisce il programma Linux
# (preset linux, senza le prove: build/linux/ticchetto) e lo avvia in primo piano. Serve la
# pagina di stato su http://localhost:8787 e /uso.json per il gadget, legge il token di Claude
# Code dell'utente che lo avvia ($HOME/.claude/.credentials.json) e scrive una riga per giro qui
# sull'errore standard. Parte con --senza-avvio-automatico: il programma del checkout non si
# registra per l'avvio all'accesso, e cancellato il checkout nella sessione non resta nulla.
# Ctrl-C lo ferma.
# Il programma Windows sotto Wine ha il suo comando: script/avvia_wine.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

pacchetti=(cmake ninja-build g++ libboost-dev libcurl4-openssl-dev libssl-dev libsystemd-dev)
source script/installa.sh
installa_mancanti "${pacchetti[@]}"
richiedi_programmi cmake:cmake ninja:ninja-build g++:g++

echo "== Build linux (build/linux/ticchetto)"
cmake --preset linux >/dev/null
cmake --build --preset linux --target ticchetto

echo
echo "Il Ticchetto parte qui in primo piano."
echo "Pagina di stato (dice anche l'indirizzo da scrivere nel gadget): http://localhost:8787"
echo "Il token di Claude Code lo legge da ${HOME:-\$HOME}/.claude/.credentials.json."
echo "Ctrl-C per fermarlo."
echo
exec build/linux/ticchetto --senza-avvio-automatico
