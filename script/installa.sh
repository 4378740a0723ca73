# Da includere con `source`.
#
# installa_mancanti PACCHETTO... installa con apt-get, in una volta sola, i pacchetti Debian che
# mancano; non fa nulla se ci sono tutti.
installa_mancanti() {
  local mancanti=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || mancanti+=("$p")
  done
  [ ${#mancanti[@]} -eq 0 ] && return 0
  echo "== Installo: ${mancanti[*]}"
  local sudo_=""
  [ "$(id -u)" -ne 0 ] && sudo_=sudo
  $sudo_ apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y --no-install-recommends "${mancanti[@]}"
}

# richiedi_programmi PROGRAMMA:PACCHETTO... controlla, dopo l'installazione, che ogni programma
# esterno su cui lo script conta sia nel PATH; altrimenti dice quali mancano e in che pacchetto
# stanno, ed esce. Meglio qui che a metà di una build, con un "No such file or directory".
richiedi_programmi() {
  local coppia mancano=()
  for coppia in "$@"; do
    command -v "${coppia%%:*}" >/dev/null 2>&1 || mancano+=("$coppia")
  done
  [ ${#mancano[@]} -eq 0 ] && return 0
  for coppia in "${mancano[@]}"; do
    echo "Manca il programma ${coppia%%:*} (pacchetto Debian ${coppia#*:})." >&2
  done
  exit 1
}
