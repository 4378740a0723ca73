#!/usr/bin/env bash
# Banco di prova del servizio locale, fianco a fianco con il pavimento (epoll e nient'altro,
# gli stessi byte di risposta) e con nginx nella stessa corsa. Stampa cifre e rapporti; non è
# una prova e non fallisce per una cifra sotto l'obiettivo.
#
#   bash bench/misura.sh            (DURATA=secondi per giro, GIRI=giri per server)
#
# Serve: wrk, nginx-light, python3, cmake, ninja. Solo traffico su 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

durata=${DURATA:-5}
giri=${GIRI:-5}
connessioni=64
quante=${QUANTE:-10000}
tetto=1024  # MassimoConnessioni del server

source script/installa.sh
installa_mancanti wrk nginx-light python3 cmake ninja-build g++ libboost-dev \
  libcurl4-openssl-dev libssl-dev libsystemd-dev valgrind
richiedi_programmi wrk:wrk nginx:nginx-light python3:python3 cmake:cmake ninja:ninja-build \
  g++:g++
# 10.000 connessioni ferme più le prese del server: il limite per processo deve bastare.
ulimit -n 20000

echo "== Costruisco il servente (Release) in build/bench"
cmake -S bench -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target banco-servente banco-pavimento >/dev/null
servente=$PWD/build/bench/banco-servente
pavimento=$PWD/build/bench/banco-pavimento

tmp=$(mktemp -d /tmp/ticchetto-banco.XXXXXX)
pids=()
echo "== Carico all'inizio: $(uptime)"
pulisci() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap pulisci EXIT

# Il documento che nginx serve è quello che il servente scrive: gli stessi byte.
mkdir -p "$tmp/www" "$tmp/nginx/tmp"
chmod 755 "$tmp" "$tmp/www"
"$servente" --porta 0 --documento "$tmp/www/uso.json" >"$tmp/doc.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/doc.out" ] && break; sleep 0.05; done
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'
chmod 644 "$tmp/www/uso.json"

porta_libera() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Avvia il servente e aspetta "pronto <porta>"; lascia in `porta` e `pid` i suoi dati.
avvia_servente() {
  local uscita="$tmp/servente.$RANDOM"
  "$servente" --porta 0 "$@" >"$uscita" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do grep -q '^pronto ' "$uscita" 2>/dev/null && break; sleep 0.05; done
  porta=$(awk '/^pronto /{print $2}' "$uscita")
  [ -n "$porta" ] || { echo "il servente non è partito" >&2; exit 1; }
}

# La risposta intera del servente a GET /uso.json, byte per byte, per il pavimento.
risposta_del_servente() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /uso.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
dati = b""
while b"\r\n\r\n" not in dati:
    dati += s.recv(65536)
testa, _, corpo = dati.partition(b"\r\n\r\n")
n = next(int(r.split(b":")[1]) for r in testa.split(b"\r\n") if r.lower().startswith(b"content-length:"))
while len(corpo) < n:
    corpo += s.recv(65536)
open(sys.argv[2], "wb").write(testa + b"\r\n\r\n" + corpo)
PY
}

avvia_pavimento() {
  local uscita="$tmp/pavimento.$RANDOM"
  "$pavimento" --porta 0 --risposta "$tmp/risposta.bin" >"$uscita" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do grep -q '^pronto ' "$uscita" 2>/dev/null && break; sleep 0.05; done
  porta=$(awk '/^pronto /{print $2}' "$uscita")
  [ -n "$porta" ] || { echo "il pavimento non è partito" >&2; exit 1; }
}

avvia_nginx() {
  porta=$(porta_libera)
  cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
user root;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
worker_rlimit_nofile 20000;
events { worker_connections 20000; }
http {
  access_log off;
  server_tokens off;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 600s;
  keepalive_requests 1000000000;
  default_type application/json;
  types { }
  client_body_temp_path $tmp/nginx/tmp/body;
  proxy_temp_path $tmp/nginx/tmp/proxy;
  fastcgi_temp_path $tmp/nginx/tmp/fastcgi;
  uwsgi_temp_path $tmp/nginx/tmp/uwsgi;
  scgi_temp_path $tmp/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$porta backlog=4096;
    root $tmp/www;
    location = /uso.json { }
  }
}
EOF
  nginx -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    curl -fs "http://127.0.0.1:$porta/uso.json" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "nginx non è partito:" >&2; cat "$tmp/nginx/error.log" >&2; exit 1
}

ferma() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local resto=()
  for p in "${pids[@]}"; do [ "$p" != "$1" ] && resto+=("$p"); done
  pids=("${resto[@]}")
}

# wrk → "richieste/s p99_ms richieste"
misura_wrk() {
  wrk -t1 -c"$connessioni" -d"${durata}s" --latency "http://127.0.0.1:$1/uso.json" |
    awk '
      function ms(v) {
        if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
        if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
        if (v ~ /s$/)  return substr(v, 1, length(v) - 1) * 1000
        return v
      }
      /^ *99%/ { p99 = ms($2) }
      /^Requests\/sec:/ { rps = $2 }
      / requests in / { n = $1 }
      /Non-2xx|Socket errors/ { print "wrk: " $0 > "/dev/stderr" }
      END { printf "%.0f %.3f %d\n", rps, p99, n }'
}

# Il tempo di CPU (utente + sistema, in tick) del processo e dei suoi figli diretti (il worker
# di nginx), dai loro /proc/<pid>/stat.
tick_cpu() {
  local t=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] && t=$((t + $(sed 's/^.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$t"
}
processi_di() { echo "$1 $(cat /proc/"$1"/task/*/children 2>/dev/null)"; }
hz=$(getconf CLK_TCK)

# Un giro di wrk sul server ($1 porta, $2 pid) → "richieste/s p99_ms µs_cpu_per_richiesta"
misura() {
  local chi prima dopo esito
  chi=$(processi_di "$2")
  # shellcheck disable=SC2086
  prima=$(tick_cpu $chi)
  esito=$(misura_wrk "$1")
  # shellcheck disable=SC2086
  dopo=$(tick_cpu $chi)
  echo "$esito" | awk -v d=$((dopo - prima)) -v hz="$hz" '{ printf "%s %s %.2f\n", $1, $2, d / hz * 1e6 / $3 }'
}

mediana() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

memoria() {  # $1 = etichetta, poi la porta e il pid già avviati, poi altre opzioni
  local chi=$1 porta_m=$2 pid_m=$3
  shift 3
  python3 bench/connessioni.py --porta "$porta_m" --pid "$pid_m" --quante "$quante" \
    --tetto "$tetto" "$@" >"$tmp/mem.$chi"
}
val() { awk -v k="$2" '$1 == k { print $2 }' "$tmp/mem.$1"; }

echo "== Macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg); $(wrk --version 2>&1 | head -1 | cut -d' ' -f1-2); $(nginx -v 2>&1 | cut -d' ' -f3)"
echo "   documento: $(wc -c <"$tmp/www/uso.json") byte"
awk '$1 > 1.0 { print "   ATTENZIONE: la macchina non è a riposo (carico " $1 "): le cifre valgono poco" }' /proc/loadavg

echo "== Memoria: a riposo, con $tetto connessioni ferme, dopo $quante tentativi, dopo la chiusura (processi nuovi)"
avvia_servente; memoria ticchetto "$porta" "$pid" --teste-grandi; ferma "$pid"
avvia_nginx; memoria nginx "$porta" "$pid"; ferma "$pid"

# Il pavimento risponde con i byte esatti del servente.
avvia_servente; risposta_del_servente "$porta" "$tmp/risposta.bin"; ferma "$pid"
echo "   risposta: $(wc -c <"$tmp/risposta.bin") byte, gli stessi per pavimento e ticchetto"

echo "== Throughput: GET /uso.json, $connessioni connessioni keep-alive, wrk -t1, $giri giri da ${durata} s"
avvia_pavimento; porta_p=$porta; pid_p=$pid
avvia_nginx; porta_nginx=$porta; pid_nginx=$pid
avvia_servente; porta_t=$porta; pid_t=$pid
for q in "$porta_p" "$porta_nginx" "$porta_t"; do
  wrk -t1 -c"$connessioni" -d1s "http://127.0.0.1:$q/uso.json" >/dev/null
done
: >"$tmp/p"; : >"$tmp/n"; : >"$tmp/t"; : >"$tmp/s"
for g in $(seq "$giri"); do
  misura "$porta_p" "$pid_p" >>"$tmp/p"
  misura "$porta_t" "$pid_t" >>"$tmp/t"
  misura "$porta_nginx" "$pid_nginx" >>"$tmp/n"
  # Lo scrittore pubblica un'istantanea nuova ogni millisecondo: parte solo per il suo giro, e
  # come gli altri si scalda un secondo prima di contare.
  avvia_servente --scrittore
  wrk -t1 -c"$connessioni" -d1s "http://127.0.0.1:$porta/uso.json" >/dev/null
  misura "$porta" "$pid" >>"$tmp/s"
  ferma "$pid"
  echo "   giro $g (richieste/s p99_ms µs_cpu/richiesta): pavimento $(tail -1 "$tmp/p") | ticchetto $(tail -1 "$tmp/t") |" \
    "nginx $(tail -1 "$tmp/n") | ticchetto con scrittore $(tail -1 "$tmp/s")"
done
ferma "$pid_t"; ferma "$pid_nginx"; ferma "$pid_p"

col() { cut -d' ' -f"$2" "$tmp/$1" | mediana; }
rps_p=$(col p 1); p99_p=$(col p 2); cpu_p=$(col p 3)
rps_n=$(col n 1); p99_n=$(col n 2); cpu_n=$(col n 3)
rps_t=$(col t 1); p99_t=$(col t 2); cpu_t=$(col t 3)
rps_s=$(col s 1); p99_s=$(col s 2); cpu_s=$(col s 3)

esito() { awk -v v="$1" -v s="$2" -v o="$3" 'BEGIN { ok = (o == "<=") ? v <= s : v >= s; print ok ? "ok" : "MANCATO" }'; }
rapporto() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
echo "== Risultati (mediane dei $giri giri; CPU = utime+stime del processo server / richieste servite)"
printf '%-28s %12s %9s %14s\n' "" "richieste/s" "p99 ms" "µs CPU/rich."
printf '%-28s %12s %9s %14s\n' "pavimento (epoll, 1 filo)" "$rps_p" "$p99_p" "$cpu_p"
printf '%-28s %12s %9s %14s\n' "ticchetto (1 filo)" "$rps_t" "$p99_t" "$cpu_t"
printf '%-28s %12s %9s %14s\n' "nginx (1 worker)" "$rps_n" "$p99_n" "$cpu_n"
printf '%-28s %12s %9s %14s\n' "ticchetto + scrittore 1 ms" "$rps_s" "$p99_s" "$cpu_s"
c_tp=$(rapporto "$cpu_t" "$cpu_p"); c_tn=$(rapporto "$cpu_t" "$cpu_n")
p_tp=$(rapporto "$p99_t" "$p99_p"); p_tn=$(rapporto "$p99_t" "$p99_n")
r_tp=$(rapporto "$rps_t" "$rps_p"); r_tn=$(rapporto "$rps_t" "$rps_n")
echo "   ticchetto/pavimento: richieste/s $r_tp, p99 $p_tp (obiettivo ≤ 1.25): $(esito "$p_tp" 1.25 '<='), CPU per richiesta $c_tp (obiettivo ≤ 1.25): $(esito "$c_tp" 1.25 '<=')"
echo "   ticchetto/nginx:     richieste/s $r_tn, p99 $p_tn, CPU per richiesta $c_tn (obiettivo ≤ 0.80): $(esito "$c_tn" 0.80 '<=')"
r_s=$(rapporto "$rps_s" "$rps_t"); p_s=$(rapporto "$p99_s" "$p99_t")
echo "   con lo scrittore ogni 1 ms, rispetto a senza: richieste/s $r_s (obiettivo ≥ 0.95): $(esito "$r_s" 0.95 '>='), p99 $p_s (obiettivo ≤ 1.10): $(esito "$p_s" 1.10 '<=')"

# Le istruzioni in spazio utente per richiesta, contate da callgrind: ripetibili anche su una
# macchina carica. La differenza fra due corse (200 e 2200 richieste in fila su una connessione
# keep-alive) toglie l'avvio e la chiusura.
istruzioni() {  # $1 file di callgrind, $2 programma, $3 richieste, poi le sue opzioni → istruzioni totali
  local cg=$1 prog=$2 n=$3 uscita="$tmp/cg.$RANDOM" p porta_c
  shift 3
  valgrind --tool=callgrind --dump-instr=no --callgrind-out-file="$cg" "$prog" --porta 0 "$@" \
    >"$uscita" 2>/dev/null &
  p=$!
  for _ in $(seq 400); do grep -q '^pronto ' "$uscita" 2>/dev/null && break; sleep 0.05; done
  porta_c=$(awk '/^pronto /{print $2}' "$uscita")
  python3 bench/richieste.py --porta "$porta_c" --quante "$n" --strada "${strada:-/uso.json}"
  kill "$p"; wait "$p" 2>/dev/null || true
  awk '/^(summary|totals):/ { print $2; exit }' "$cg"
}
# Le chiamate a malloc contate da callgrind in un suo file.
chiamate_malloc() {
  awk '
    /^c?fn=\(/ {
      id = $1; sub(/^c?fn=/, "", id); sub(/\).*/, ")", id)
      nome = $0; sub(/^c?fn=\([0-9]+\) ?/, "", nome)
      if (nome != "") nomi[id] = nome
      chiamata = ($0 ~ /^cfn=/) ? nomi[id] : ""
      next
    }
    /^calls=/ { if (chiamata == "malloc") { split($1, c, "="); n += c[2] } chiamata = "" }
    END { print n + 0 }' "$1"
}
# Istruzioni e malloc per richiesta di un server ($1, poi le sue opzioni) → "istruzioni malloc"
per_richiesta() {
  local a b
  a=$(istruzioni "$tmp/cg.a" "$1" 200 "${@:2}")
  b=$(istruzioni "$tmp/cg.b" "$1" 2200 "${@:2}")
  echo "$(((b - a) / 2000)) $(awk -v a="$(chiamate_malloc "$tmp/cg.a")" -v b="$(chiamate_malloc "$tmp/cg.b")" \
    'BEGIN { printf "%.2f", (b - a) / 2000 }')"
}
read -r ir_t al_t <<<"$(per_richiesta "$servente")"
read -r ir_p al_p <<<"$(per_richiesta "$pavimento" --risposta "$tmp/risposta.bin")"
echo "   istruzioni per richiesta (callgrind, spazio utente): ticchetto $ir_t, pavimento $ir_p" \
  "($(rapporto "$ir_t" "$ir_p")×); malloc per richiesta: ticchetto $al_t, pavimento $al_p"
# Gli altri documenti pubblicati a ogni giro si servono già scritti come /uso.json: stesse
# istruzioni a meno dei byte in più, nessuna malloc.
for strada in /limiti.json /metrics; do
  read -r ir_d al_d <<<"$(per_richiesta "$servente")"
  echo "   GET $strada: istruzioni per richiesta $ir_d ($(rapporto "$ir_d" "$ir_t")× /uso.json), malloc per richiesta $al_d"
done
strada=/uso.json

echo
echo "== Memoria residente (MB; tra parentesi la crescita sul riposo)"
printf '%-12s %10s %16s %22s %16s\n' "" "riposo" "$tetto ferme" "dopo $quante tentativi" "tutte chiuse"
for chi in ticchetto nginx; do
  rr=$(val $chi rss_riposo_kb)
  piu() { printf '%s (+%s)' "$(mb "$1")" "$(mb $(($1 - rr)))"; }
  printf '%-12s %10s %16s %22s %16s\n' "$chi" "$(mb "$rr")" "$(piu "$(val $chi rss_tetto_kb)")" \
    "$(piu "$(val $chi rss_tentativi_kb)")" "$(piu "$(val $chi rss_chiuse_kb)")"
done
echo "   (nginx: master + worker, tiene aperte tutte le $quante; ticchetto al più $tetto:" \
  "rispondono ancora $(val ticchetto vive_ultime) delle ultime $tetto e $(val ticchetto vive_prime) delle prime)"
rr_t=$(val ticchetto rss_riposo_kb); rt_t=$(val ticchetto rss_tentativi_kb)
rtetto_t=$(val ticchetto rss_tetto_kb); rtetto_n=$(val nginx rss_tetto_kb); rr_n=$(val nginx rss_riposo_kb)
echo "   memoria residente per connessione keep-alive ferma (crescita con $tetto ferme / $tetto): ticchetto $(awk -v d=$((rtetto_t - rr_t)) -v n="$tetto" 'BEGIN { printf "%.2f", d / n }') KB," \
  "nginx $(awk -v d=$((rtetto_n - rr_n)) -v n="$tetto" 'BEGIN { printf "%.2f", d / n }') KB"
echo "   richiesta nuova al tetto: mediana $(val ticchetto nuova_mediana_ms) ms, max $(val ticchetto nuova_max_ms) ms" \
  "(nginx con $quante aperte: $(val nginx nuova_mediana_ms) / $(val nginx nuova_max_ms) ms)"
echo "   ticchetto, intestazioni da 60 KiB: $tetto di nuovo ferme $(mb "$(val ticchetto rss_teste_grandi_kb)") MB;" \
  "$tetto con la testa a metà (caso peggiore) $(mb "$(val ticchetto rss_peggiore_kb)") MB;" \
  "chiuse $(mb "$(val ticchetto rss_dopo_peggiore_kb)") MB"
picco=$(val ticchetto rss_peggiore_kb)
echo "   ticchetto: riposo $(mb "$rr_t") MB (obiettivo ≤ 8): $(esito "$rr_t" 8192 '<=');" \
  "+$(mb $((rt_t - rr_t))) MB dopo $quante tentativi (obiettivo ≤ 8): $(esito $((rt_t - rr_t)) 8192 '<=');" \
  "caso peggiore +$(mb $((picco - rr_t))) MB (obiettivo ≤ $tetto × 64 KiB più le $tetto connessioni ferme): $(esito $((picco - rr_t)) $((65536 + rtetto_t - rr_t)) '<=');" \
  "richiesta nuova max $(val ticchetto nuova_max_ms) ms (obiettivo ≤ 10): $(esito "$(val ticchetto nuova_max_ms)" 10 '<=')"
rkb_t=$(awk -v d=$((rtetto_t - rr_t)) -v n="$tetto" 'BEGIN { printf "%.2f", d / n }')
echo "   ticchetto: $rkb_t KB per connessione ferma (obiettivo ≤ 1): $(esito "$rkb_t" 1 '<=')"

echo
echo "== Windows"
exe=build/windows/ticchetto.exe
if [ -f "$exe" ]; then
  spogliato="$tmp/ticchetto-spogliato.exe"
  if command -v x86_64-w64-mingw32-strip >/dev/null; then
    x86_64-w64-mingw32-strip -o "$spogliato" "$exe"
    echo "   ticchetto.exe: $(wc -c <"$exe") byte, spogliato $(wc -c <"$spogliato") byte ($(awk -v b="$(wc -c <"$spogliato")" 'BEGIN { printf "%.0f", b / 1024 }') KiB)"
  else
    echo "   ticchetto.exe: $(wc -c <"$exe") byte (manca x86_64-w64-mingw32-strip per spogliarlo)"
  fi
  if command -v wine >/dev/null; then
    # Un prefisso del banco, fatto una volta e poi riusato già pronto; mai ~/.wine.
    export WINEPREFIX="$PWD/build/bench/wine-prefisso" WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >/dev/null 2>&1; wineserver -w
    fi
    mkdir -p "$WINEPREFIX/drive_c/Ticchetto"; cp "$exe" "$WINEPREFIX/drive_c/Ticchetto/ticchetto.exe"
    # Il programma lega la porta 8787: si tiene il lucchetto di chi la usa su questa macchina.
    (
      flock 9
      # Né il server di Wine né il programma (né il "cmd /c start" con cui apre la pagina, che può
      # restarne vivo) ereditano il lucchetto: se lo tenessero, la parte Linux lo aspetterebbe.
      wineserver -p5 2>/dev/null 9>&-  # il server di Wine già su: si misura il programma, non Wine
      sleep 0.5
      inizio=$(date +%s%N)
      wine 'C:\Ticchetto\ticchetto.exe' >/dev/null 2>&1 9>&- &
      servito=""
      for _ in $(seq 1 3000); do
        if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 http://127.0.0.1:8787/uso.json 2>/dev/null)" = 200 ]; then
          servito=$(( ($(date +%s%N) - inizio) / 1000000 )); break
        fi
        sleep 0.01
      done
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      if [ -n "$servito" ]; then
        echo "   ticchetto.exe sotto Wine (prefisso pronto): dall'avvio al primo 200 su /uso.json $servito ms"
      else
        echo "   ticchetto.exe sotto Wine: nessun 200 su /uso.json entro 30 s"
      fi
    ) 9>/tmp/ticchetto-8787.lock
  else
    echo "   wine manca: niente misura dell'avvio"
  fi
else
  echo "   $exe manca (cmake --preset windows && cmake --build --preset windows): niente dimensione né avvio"
fi

echo
echo "== Linux"
# Il programma Linux da usare (preset linux), in una HOME usa e getta col file credenziali: il
# primo giro fallisce senza rete, ma il processo fa tutto il resto (server, ciclo, avvio
# automatico in quella HOME). Un systemctl finto dice che systemd per l'utente non c'è: il
# banco non tocca il gestore vero dell'utente.
cmake --preset linux >/dev/null
cmake --build --preset linux --target ticchetto >/dev/null
programma=build/linux/ticchetto
echo "   ticchetto: $(wc -c <"$programma") byte ($(awk -v b="$(wc -c <"$programma")" 'BEGIN { printf "%.0f", b / 1024 }') KiB, senza simboli)"
casa="$tmp/casa"
mkdir -p "$casa/.claude" "$casa/run" "$casa/finti"
printf '{"claudeAiOauth":{"accessToken":"banco"}}' >"$casa/.claude/.credentials.json"
printf '#!/bin/sh\nexit 1\n' >"$casa/finti/systemctl"
chmod 755 "$casa/finti/systemctl"
cp "$programma" "$casa/ticchetto"
(
  flock 9
  HOME="$casa" XDG_RUNTIME_DIR="$casa/run" PATH="$casa/finti:/usr/bin:/bin" python3 - "$casa/ticchetto" <<'FINE'
import http.client, subprocess, sys, time
inizio = time.monotonic()
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
servito = None
while servito is None and time.monotonic() - inizio < 30:
    try:
        c = http.client.HTTPConnection("127.0.0.1", 8787, timeout=1)
        c.request("GET", "/uso.json")
        if c.getresponse().status == 200:
            servito = time.monotonic() - inizio
        c.close()
    except OSError:
        time.sleep(0.001)
time.sleep(5)
campi = {}
with open(f"/proc/{p.pid}/status") as f:
    for riga in f:
        nome, _, valore = riga.partition(":")
        campi[nome] = valore.split()[0] if valore.split() else ""
p.terminate()
p.wait()
print(f"   ticchetto: dall'avvio al primo 200 su /uso.json "
      + (f"{servito * 1000:.0f} ms" if servito is not None else "mai entro 30 s"))
print(f"   ticchetto a riposo: memoria residente {int(campi['VmRSS']) / 1024:.1f} MB, di cui "
      f"{int(campi['RssAnon']) / 1024:.1f} MB suoi (heap, pile) e {int(campi['RssFile']) / 1024:.1f} MB "
      f"di file mappati (le librerie condivise: libcurl, OpenSSL, libstdc++); {campi['Threads']} thread")
FINE
) 9>/tmp/ticchetto-8787.lock

echo
echo "== Storico"
# Otto giorni di giri al minuto scritti dal codice vero, con la riga sul disco a ogni giro.
cmake --build build/bench --target banco-storico >/dev/null
mkdir -p "$tmp/stato"
build/bench/banco-storico "$tmp/stato/ticchetto"

echo
echo "== Carico alla fine: $(uptime)"
