#!/usr/bin/env bash
# OpenSC's pkcs11-tool signing and hashing with keys generated on the simulated card, each result
# checked by the openssl command line with the public key read from the token (the EC public keys
# through GnuTLS's p11tool: pkcs11-tool's EC public key export trips over freed memory in its own
# libcrypto use).
#   pkcs11-tool-sign.sh PKCS11-TOOL MODULE CARD-SIMULATOR P11TOOL
# Needs PCSCLITE_CSOCK_NAME and VARNEL_VPCD_PORT (the first virtual reader).
set -uo pipefail
tool=${1:?pkcs11-tool}
module=${2:?module}
card=${3:?card simulator}
p11tool=${4:?p11tool}
# shellcheck source=consumer-common.sh
source "$(dirname "$0")/consumer-common.sh"
pin=12345678

p11() { "$tool" --module "$module" "$@"; }
p11login() { p11 --login --pin "$pin" "$@"; }

start_card

printf 'the message to sign\n' >"$work/msg"
openssl dgst -sha256 -binary "$work/msg" >"$work/msg.sha256"

run 0 "hash on the card" p11 --hash -m SHA256 -i "$work/msg" -o "$work/hash"
cmp -s "$work/hash" "$work/msg.sha256" || fail "the card's SHA-256 differs from openssl's"

run 0 "RSA-2048 key pair" p11login --keypairgen --key-type rsa:2048 --id 01 --label "sign rsa"
run 0 "P-256 key pair" p11login --keypairgen --key-type EC:prime256v1 --id 02 --label "sign p256"
run 0 "P-384 key pair" p11login --keypairgen --key-type EC:secp384r1 --id 03 --label "sign p384"
run 0 "read the RSA public key" p11 --read-object --type pubkey --id 01 -o "$work/pub01.der"
openssl pkey -pubin -inform DER -in "$work/pub01.der" -out "$work/pub01.pem" 2>"$work/out" \
  || fail "openssl cannot read the RSA public key"
run 0 "SHA256-RSA-PKCS signature" p11login --sign -m SHA256-RSA-PKCS --id 01 -i "$work/msg" -o "$work/sig"
openssl dgst -sha256 -verify "$work/pub01.pem" -signature "$work/sig" "$work/msg" >"$work/out" 2>&1 \
  || fail "openssl rejects the SHA256-RSA-PKCS signature"
run 0 "pkcs11-tool verifies it" p11login --verify -m SHA256-RSA-PKCS --id 01 -i "$work/msg" --signature-file "$work/sig"
# Every use of a key needs the user logged in, a public key's too (what the README tells consumers).
run 1 "verification without login is refused" p11 --verify -m SHA256-RSA-PKCS --id 01 -i "$work/msg" \
  --signature-file "$work/sig" -- "CKR_USER_NOT_LOGGED_IN"

run 0 "RSA-PKCS-PSS signature" p11login --sign -m RSA-PKCS-PSS --hash-algorithm SHA256 --mgf MGF1-SHA256 --id 01 \
  -i "$work/msg.sha256" -o "$work/sig"
openssl pkeyutl -verify -pubin -inkey "$work/pub01.pem" -sigfile "$work/sig" -in "$work/msg.sha256" \
  -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:-1 >"$work/out" 2>&1 \
  || fail "openssl rejects the PSS signature"

for key in "02 sign%20p256" "03 sign%20p384"; do
  read -r id label <<<"$key"
  run 0 "ECDSA signature with key $id" p11login --sign -m ECDSA --id "$id" -i "$work/msg.sha256" -o "$work/sig"
  run 0 "pkcs11-tool verifies the ECDSA signature of key $id" p11login --verify -m ECDSA --id "$id" \
    -i "$work/msg.sha256" --signature-file "$work/sig"
  GNUTLS_PIN=$pin run 0 "p11tool exports the public key $id" timeout 60 "$p11tool" --provider "$module" --login \
    --export-pubkey "pkcs11:object=$label;type=public" --outfile "$work/pub$id.pem"
  run 0 "ECDSA signature with key $id in DER" p11login --sign -m ECDSA --id "$id" --signature-format openssl \
    -i "$work/msg.sha256" -o "$work/sig.der"
  run 0 "openssl verifies the ECDSA signature of key $id" openssl pkeyutl -verify -pubin -inkey "$work/pub$id.pem" \
    -sigfile "$work/sig.der" -in "$work/msg.sha256" -- "Signature Verified Successfully"
done
run 0 "64 random bytes" p11 --generate-random 64 -o "$work/random"
[ "$(stat -c %s "$work/random")" = 64 ] || fail "not 64 random bytes"
echo "all signatures verified"
