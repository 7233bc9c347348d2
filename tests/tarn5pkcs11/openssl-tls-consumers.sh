#!/usr/bin/env bash
# The token's keys in OpenSSL (through its pkcs11 engine) and GnuTLS, against the simulated card on
# the private pcscd, with an RSA-2048 and a P-256 key pair generated on the card: a self-signed
# certificate made with each key and checked by openssl verify, GnuTLS's p11tool signing test on
# each key, and a TLS 1.3 handshake over loopback in which openssl s_server signs with each key
# and openssl s_client checks the server (RSA-PSS for the RSA key, as TLS 1.3 requires).
#   openssl-tls-consumers.sh PKCS11-TOOL P11TOOL MODULE CARD-SIMULATOR ENGINE
# Needs PCSCLITE_CSOCK_NAME and VARNEL_VPCD_PORT (the first virtual reader).
set -uo pipefail
tool=${1:?pkcs11-tool}
p11tool=${2:?p11tool}
module=${3:?module}
card=${4:?card simulator}
engine=${5:?pkcs11 engine}
# shellcheck source=consumer-common.sh
source "$(dirname "$0")/consumer-common.sh"
pin=12345678

start_card
run 0 "RSA-2048 key pair" "$tool" --module "$module" --login --pin $pin --keypairgen --key-type rsa:2048 \
  --id 01 --label tls-rsa
run 0 "P-256 key pair" "$tool" --module "$module" --login --pin $pin --keypairgen --key-type EC:prime256v1 \
  --id 02 --label tls-ec

# The engine loads this module; the PIN travels in the key's URI.
cat >"$work/openssl.cnf" <<CNF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $module
init = 0
[req]
distinguished_name = dn
[dn]
CNF
export OPENSSL_CONF=$work/openssl.cnf

server_pid=
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=; }
trap 'stop_server; cleanup' EXIT

# A key the token does not hold: the command fails, and the process exits cleanly although the
# engine's cleanup closes its sessions after the module's own state is gone.
# sed reads the whole listing and keeps the first label: no reader stops early under pipefail.
token=$("$tool" --module "$module" -T 2>/dev/null | sed -n 's/^ *token label *: *//p' | sed -n '1s/ *$//p')
[ -n "$token" ] || fail "the token's label"
run not-0 "openssl req with a key ID the token lacks" openssl req -x509 -engine pkcs11 -keyform engine \
  -key "pkcs11:token=${token// /%20};id=%77;type=private;pin-value=$pin" -subj "/CN=none" -days 2 \
  -out "$work/none.crt"

for label in tls-rsa tls-ec; do
  key="pkcs11:object=$label;type=private;pin-value=$pin"
  run 0 "self-signed certificate with $label" openssl req -x509 -engine pkcs11 -keyform engine -key "$key" \
    -subj "/CN=$label" -days 2 -sha256 -out "$work/$label.crt"
  run 0 "openssl verifies the $label certificate" openssl verify -CAfile "$work/$label.crt" "$work/$label.crt" -- \
    ": OK$"
  GNUTLS_PIN=$pin run 0 "p11tool --test-sign with $label" timeout 60 "$p11tool" --provider "$module" --login \
    --test-sign "pkcs11:object=$label;type=private" -- "Verifying against public key in the token\.\.\. ok"

  # The server listens on a free port it chooses and answers one handshake.
  timeout 60 openssl s_server -engine pkcs11 -keyform engine -key "$key" -cert "$work/$label.crt" \
    -accept 127.0.0.1:0 -tls1_3 -naccept 1 -www >"$work/server.log" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cp "$work/server.log" "$work/out"; fail "openssl s_server with $label did not start"; }
  case $label in tls-rsa) signature="RSA-PSS" ;; tls-ec) signature="ECDSA" ;; esac
  run 0 "TLS 1.3 handshake signed with $label" timeout 60 openssl s_client -connect 127.0.0.1:"$port" -tls1_3 \
    -CAfile "$work/$label.crt" -verify_return_error -brief -- "Protocol version: TLSv1\.3" \
    "Signature type: $signature" "Verification: OK" </dev/null
  wait "$server_pid" || { cp "$work/server.log" "$work/out"; fail "openssl s_server with $label failed"; }
  server_pid=
  cp "$work/server.log" "$work/out"
  sanitizer_clean "the server with $label"
done
echo "all OpenSSL and GnuTLS checks passed"
