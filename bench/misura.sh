#!/usr/bin/env bash
# Banco di prova del servizio locale, fianco a fianco con nginx nella stessa corsa. Stampa
# cifre e rapporti; non è una prova e non fallisce per una cifra sotto l'obiettivo.
#
#   bash bench/misura.sh            (DURATA=secondi per giro, GIRI=giri per server)
#
# Serve: wrk, nginx-light, python3, cmake, ninja. Solo traffico su 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

durata=${DURATA:-5}
giri=${GIRI:-3}
connessioni=64
quante=${QUANTE:-10000}
tetto=1024  # MassimoConnessioni del server

source script/installa.sh
installa_mancanti wrk nginx-light python3 cmake ninja-build g++
richiedi_programmi wrk:wrk nginx:nginx-light python3:python3 cmake:cmake ninja:ninja-build \
  g++:g++
# 10.000 connessioni ferme più le prese del server: il limite per processo deve bastare.
ulimit -n 20000

echo "== Costruisco il servente (Release) in build/bench"
cmake -S bench -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target banco-servente >/dev/null
servente=$PWD/build/bench/banco-servente

tmp=$(mktemp -d /tmp/ticchetto-banco.XXXXXX)
pids=()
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

# wrk → "richieste/s p99_ms"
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
      /Non-2xx|Socket errors/ { print "wrk: " $0 > "/dev/stderr" }
      END { printf "%.0f %.3f\n", rps, p99 }'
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

echo "== Throughput: GET /uso.json, $connessioni connessioni, wrk -t1, $giri giri da ${durata} s"
avvia_nginx; porta_nginx=$porta; pid_nginx=$pid
avvia_servente; porta_t=$porta; pid_t=$pid
wrk -t1 -c"$connessioni" -d1s "http://127.0.0.1:$porta_nginx/uso.json" >/dev/null
wrk -t1 -c"$connessioni" -d1s "http://127.0.0.1:$porta_t/uso.json" >/dev/null
: >"$tmp/n"; : >"$tmp/t"; : >"$tmp/s"
for g in $(seq "$giri"); do
  misura_wrk "$porta_nginx" >>"$tmp/n"
  misura_wrk "$porta_t" >>"$tmp/t"
  # Lo scrittore gira a vuoto e ruba un core: parte solo per il suo giro.
  avvia_servente --scrittore
  misura_wrk "$porta" >>"$tmp/s"
  ferma "$pid"
  echo "   giro $g: nginx $(tail -1 "$tmp/n") | ticchetto $(tail -1 "$tmp/t") | con scrittore $(tail -1 "$tmp/s")"
done
ferma "$pid_t"; ferma "$pid_nginx"

rps_n=$(cut -d' ' -f1 "$tmp/n" | mediana); p99_n=$(cut -d' ' -f2 "$tmp/n" | mediana)
rps_t=$(cut -d' ' -f1 "$tmp/t" | mediana); p99_t=$(cut -d' ' -f2 "$tmp/t" | mediana)
rps_s=$(cut -d' ' -f1 "$tmp/s" | mediana); p99_s=$(cut -d' ' -f2 "$tmp/s" | mediana)

esito() { awk -v v="$1" -v s="$2" -v o="$3" 'BEGIN { ok = (o == "<=") ? v <= s : v >= s; print ok ? "ok" : "MANCATO" }'; }
rapporto() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
echo "== Risultati (mediane)"
printf '%-26s %12s %9s %9s\n' "" "richieste/s" "p99 ms" "× nginx"
printf '%-26s %12s %9s %9s\n' "nginx (1 worker)" "$rps_n" "$p99_n" "1.00"
r_t=$(rapporto "$rps_t" "$rps_n"); r_s=$(rapporto "$rps_s" "$rps_n")
printf '%-26s %12s %9s %9s\n' "ticchetto (1 filo)" "$rps_t" "$p99_t" "$r_t"
printf '%-26s %12s %9s %9s\n' "ticchetto + scrittore" "$rps_s" "$p99_s" "$r_s"
echo "   ticchetto: rapporto $r_t (obiettivo ≥ 0.9): $(esito "$r_t" 0.9 '>=');" \
  "p99 $p99_t ms (obiettivo ≤ 1.5): $(esito "$p99_t" 1.5 '<=')"
echo "   con scrittore: rapporto $r_s: $(esito "$r_s" 0.9 '>=');" \
  "p99 $p99_s ms: $(esito "$p99_s" 1.5 '<=')"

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
echo "   per connessione ferma: ticchetto $(awk -v d=$((rtetto_t - rr_t)) -v n="$tetto" 'BEGIN { printf "%.2f", d / n }') KB," \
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
