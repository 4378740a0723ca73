#!/usr/bin/env bash
# certificati.sh CARTELLA
# Le chiavi e i certificati TLS delle prove, fatti al momento: mai nel repository. Un'autorità
# di prova (autorita.pem) e, tutti per 127.0.0.1, ::1 e localhost salvo il secondo:
#   valido.pem        firmato dall'autorità
#   altro_nome.pem    firmato dall'autorità, ma per altro.invalid
#   scaduto.pem       firmato dall'autorità, scaduto nel 2020
#   sconosciuto.pem   firmato da sé: nessuno se ne fida
# Ognuno con la sua chiave accanto (*.chiave). Si rifà tutto solo se manca qualcosa o se
# l'autorità scade entro un giorno.
set -euo pipefail
dir=${1:?manca la cartella}
mkdir -p "$dir"
cd "$dir"

tutti=(autorita valido altro_nome scaduto sconosciuto)
pronti=1
for n in "${tutti[@]}"; do
  [ -s "$n.pem" ] && [ -s "$n.chiave" ] || pronti=0
done
if [ "$pronti" = 1 ] && openssl x509 -in autorita.pem -noout -checkend 86400 >/dev/null; then
  exit 0
fi

lavoro=$(mktemp -d "$dir/.lavoro.XXXXXX")
trap 'rm -rf "$lavoro"' EXIT
chiave() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

chiave "$lavoro/autorita.chiave"
openssl req -x509 -new -key "$lavoro/autorita.chiave" -sha256 -days 30 \
  -subj "/O=Ticchetto/CN=Autorita delle prove di Ticchetto" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$lavoro/autorita.pem"

# Un certificato di server firmato dall'autorità con `openssl ca`, l'unico che accetta date
# qualunque (serve per quello scaduto).
firma() {
  local nome=$1 san=$2 inizio=$3 fine=$4
  chiave "$lavoro/$nome.chiave"
  openssl req -new -key "$lavoro/$nome.chiave" -subj "/O=Ticchetto/CN=${nome}" \
    -out "$lavoro/$nome.csr"
  cat >"$lavoro/$nome.cnf" <<FINE
[ ca ]
default_ca = prove
[ prove ]
database = $lavoro/indice.txt
new_certs_dir = $lavoro
serial = $lavoro/seriale
default_md = sha256
policy = qualunque
copy_extensions = none
[ qualunque ]
organizationName = optional
commonName = supplied
[ server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
FINE
  : >"$lavoro/indice.txt"
  openssl rand -hex 16 >"$lavoro/seriale"
  openssl ca -batch -notext -config "$lavoro/$nome.cnf" -extensions server \
    -cert "$lavoro/autorita.pem" -keyfile "$lavoro/autorita.chiave" \
    -startdate "$inizio" -enddate "$fine" -in "$lavoro/$nome.csr" -out "$lavoro/$nome.pem" \
    2>/dev/null
}

loopback="DNS:localhost,IP:127.0.0.1,IP:::1"
adesso=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
fra30=$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)
firma valido "$loopback" "$adesso" "$fra30"
firma altro_nome "DNS:altro.invalid" "$adesso" "$fra30"
firma scaduto "$loopback" 20200101000000Z 20200201000000Z

chiave "$lavoro/sconosciuto.chiave"
openssl req -x509 -new -key "$lavoro/sconosciuto.chiave" -sha256 -days 30 \
  -subj "/O=Ticchetto/CN=sconosciuto" -addext "subjectAltName=$loopback" \
  -addext "extendedKeyUsage=serverAuth" -out "$lavoro/sconosciuto.pem"

for n in "${tutti[@]}"; do
  mv "$lavoro/$n.chiave" "$lavoro/$n.pem" .
done
