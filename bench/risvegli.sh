#!/usr/bin/env bash
# Quante volte si sveglia il programma Linux fermo: senza credenziali, in una HOME usa e getta e
# in uno spazio di rete privato (unshare -n, da root), per DURATA secondi (60 se non detto).
# Stampa i cambi di contesto di tutti i suoi thread (volontari più involontari, da
# /proc/PID/task/*/status) nella finestra misurata e quanti giri vi sono caduti (le righe del
# registro). Non è una prova e non fallisce per una cifra.
#
#   bash bench/risvegli.sh                 (costruisce e misura build/linux/ticchetto)
#   PROGRAMMA=/percorso/ticchetto bash bench/risvegli.sh
set -euo pipefail
cd "$(dirname "$0")/.."

durata=${DURATA:-60}
assesta=${ASSESTA:-5}  # secondi lasciati all'avvio prima di cominciare a contare

if [ -z "${PROGRAMMA:-}" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target ticchetto >/dev/null
  PROGRAMMA=$PWD/build/linux/ticchetto
fi
if [ "$(id -u)" != 0 ]; then
  echo "serve root per unshare -n" >&2
  exit 1
fi

tmp=$(mktemp -d /tmp/ticchetto-risvegli.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
casa="$tmp/casa"
mkdir -p "$casa/run" "$casa/finti"
# Un systemctl finto: systemd per l'utente non c'è, il banco non tocca il gestore vero.
printf '#!/bin/sh\nexit 1\n' >"$casa/finti/systemctl"
chmod 755 "$casa/finti/systemctl"
cp "$PROGRAMMA" "$casa/ticchetto"

echo "== $(uptime)"
unshare -n env HOME="$casa" XDG_RUNTIME_DIR="$casa/run" PATH="$casa/finti:/usr/bin:/bin" \
  DURATA="$durata" ASSESTA="$assesta" python3 - "$casa/ticchetto" <<'FINE'
import glob, os, subprocess, sys, time

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
registro = open(os.path.join(os.environ["HOME"], "registro"), "w+")
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=registro)

def cambi():
    totale, thread = 0, 0
    for stato in glob.glob(f"/proc/{p.pid}/task/*/status"):
        try:
            with open(stato) as f:
                for riga in f:
                    if riga.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        totale += int(riga.split()[1])
            thread += 1
        except OSError:
            pass
    return totale, thread

def righe():
    registro.flush()
    with open(registro.name) as f:
        return sum(1 for r in f if "prossimo giro fra" in r)

time.sleep(float(os.environ["ASSESTA"]))
prima, thread = cambi()
giriPrima = righe()
time.sleep(float(os.environ["DURATA"]))
dopo, _ = cambi()
giri = righe() - giriPrima
p.terminate()
p.wait()
print(f"   {thread} thread; in {os.environ['DURATA']} s fermo: {dopo - prima} cambi di contesto, "
      f"{giri} giri nella finestra")
FINE
