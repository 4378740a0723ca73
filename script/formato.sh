#!/usr/bin/env bash
# Il formato del codice: ogni .h e .cpp che git conosce contro .clang-format. Senza argomenti
# controlla soltanto e fallisce se un file è diverso, dicendo dove; con "aggiusta" li riscrive.
set -euo pipefail
cd "$(dirname "$0")/.."

# Una versione diversa formatta diverso: quella del progetto è la 14 di Debian.
formattatore=${CLANG_FORMAT:-clang-format}
mapfile -t file < <(git ls-files -- '*.h' '*.cpp')

case "${1:-}" in
  aggiusta) "$formattatore" -i -- "${file[@]}" ;;
  "")
    if ! "$formattatore" --dry-run --Werror -- "${file[@]}"; then
      echo "Formato diverso da .clang-format; si aggiusta con: bash script/formato.sh aggiusta" >&2
      exit 1
    fi
    ;;
  *)
    echo "Uso: bash script/formato.sh [aggiusta]" >&2
    exit 2
    ;;
esac
