#!/bin/sh
# Il browser dei prefissi delle prove: winebrowser lo avvia con l'URL da aprire, e qui lo si
# annota nel prefisso invece di aprirlo.
[ -n "${WINEPREFIX:-}" ] || exit 1
printf '%s\n' "$*" >>"$WINEPREFIX/browser-aperti.txt"
