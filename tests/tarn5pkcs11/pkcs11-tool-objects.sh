#!/usr/bin/env bash
# OpenSC's pkcs11-tool and GnuTLS's p11tool as independent consumers of the module's objects,
# against the simulated card on the private pcscd: writing, listing, reading and deleting
# certificates and data objects, private objects hidden without login, and the objects found
# again after the card was taken out and put back.
#   pkcs11-tool-objects.sh PKCS11-TOOL P11TOOL MODULE CARD-SIMULATOR
# Needs PCSCLITE_CSOCK_NAME and VARNEL_VPCD_PORT (the first virtual reader).
set -uo pipefail
tool=${1:?pkcs11-tool}
p11tool=${2:?p11tool}
module=${3:?module}
card=${4:?card simulator}
# shellcheck source=consumer-common.sh
source "$(dirname "$0")/consumer-common.sh"
pin=12345678

p11() { "$tool" --module "$module" "$@"; }

start_card --control "$work/control" --reinsert-ms 500

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -subj "/CN=Varnel Object Test" -days 30 \
  -outform DER -out "$work/cert.der" 2>/dev/null || fail "openssl could not make a certificate"
head -c 700 /dev/urandom >"$work/data.bin"

run 0 "an empty token lists no objects" p11 -O -- "!Certificate Object" "!Data object"
run 0 "write a certificate" p11 --login --pin $pin --write-object "$work/cert.der" --type cert --id 0a1b \
  --label "Object Test Cert" -- "Certificate Object"
run 0 "write a private data object" p11 --login --pin $pin --write-object "$work/data.bin" --type data --private \
  --label "secret notes" --application-label "varnel" --application-id 1.2.3.4 -- "Data object"
run 0 "write a public data object" p11 --login --pin $pin --write-object "$work/data.bin" --type data \
  --label "public notes" --application-id 1.2.3.5 -- "Data object"
# A data object needs CKA_OBJECT_ID (the README says so): --application-id gives it.
run 1 "a data object without an object identifier is refused" p11 --login --pin $pin --write-object \
  "$work/data.bin" --type data --label "no identifier" -- "CKR_TEMPLATE_INCOMPLETE"
run 0 "objects without login: the private data object is hidden" p11 -O -- \
  "Certificate Object; type = X\.509 cert" "label: +Object Test Cert" "ID: +0a1b" "label: +'public notes'" \
  "!secret notes"
run 0 "objects with login: the private data object is listed" p11 --login --pin $pin -O -- \
  "label: +Object Test Cert" "label: +'secret notes'" "flags: .*private" "label: +'public notes'"
run 0 "read the certificate" p11 --read-object --type cert --id 0a1b -o "$work/cert.out"
cmp -s "$work/cert.der" "$work/cert.out" || fail "the certificate read back differs"
run 0 "read the private data object" p11 --login --pin $pin --read-object --type data --label "secret notes" \
  -o "$work/data.out"
cmp -s "$work/data.bin" "$work/data.out" || fail "the data object read back differs"
run 1 "the private data object is not readable without login" p11 --read-object --type data \
  --label "secret notes" -o "$work/data.none"

run 0 "GnuTLS lists every object" "$p11tool" --provider "$module" --list-all "pkcs11:token=Varnel%20Test%20Token" -- \
  "Object Test Cert" "Type: X\.509 Certificate" "public notes"
run 0 "GnuTLS lists the certificates" "$p11tool" --provider "$module" --list-all-certs -- \
  "Object Test Cert" "!public notes"

# Out of the reader and back: the objects come from the card again.
echo "remove-at 1" >"$work/control"
p11 -O >/dev/null 2>&1
wait_for_card 2
run 0 "the same objects after the card came back" p11 --login --pin $pin -O -- \
  "label: +Object Test Cert" "label: +'secret notes'" "label: +'public notes'"

run 0 "delete the certificate" p11 --login --pin $pin --delete-object --type cert --id 0a1b
run 0 "delete the public data object" p11 --login --pin $pin --delete-object --type data --label "public notes"
run 0 "the deleted objects are gone" p11 --login --pin $pin -O -- "!Object Test Cert" "!public notes" \
  "label: +'secret notes'"

# Keys written as objects: an RSA pair as openssl draws it (its big integers may come without
# leading zero bytes, shorter than their fields), and a token AES key, which must be sensitive and
# private.
openssl genrsa -out "$work/rsa.pem" 2048 2>/dev/null || fail "openssl could not make an RSA key"
openssl rsa -in "$work/rsa.pem" -pubout -out "$work/rsa.pub" 2>/dev/null || fail "openssl could not make an RSA key"
head -c 32 /dev/urandom >"$work/aes.bin"
run 0 "write an RSA private key" p11 --login --pin $pin --write-object "$work/rsa.pem" --type privkey --id 42 \
  --label "rsa key" -- "Private Key Object; RSA"
run 0 "write its public key" p11 --login --pin $pin --write-object "$work/rsa.pub" --type pubkey --id 42 \
  --label "rsa key" -- "Public Key Object; RSA 2048 bits"
run 1 "a token AES key that is not sensitive is refused" p11 --login --pin $pin --write-object "$work/aes.bin" \
  --type secrkey --key-type AES:32 --id 77 -- "CKR_ATTRIBUTE_VALUE_INVALID"
run 0 "write a sensitive private AES key" p11 --login --pin $pin --write-object "$work/aes.bin" --type secrkey \
  --key-type AES:32 --id 77 --label "aes key" --sensitive --private -- "Secret Key Object; AES length 32"
run 0 "without login only the public key is listed" p11 -O -- "Public Key Object; RSA 2048 bits" \
  "!Private Key Object" "!Secret Key Object"
run 0 "with login every key is listed" p11 --login --pin $pin -O -- "Public Key Object; RSA 2048 bits" \
  "Private Key Object; RSA" "Secret Key Object; AES length 32" "Access: +sensitive, always sensitive, never extractable"
run 0 "delete the keys" p11 --login --pin $pin --delete-object --type privkey --id 42
run 0 "delete the public key" p11 --login --pin $pin --delete-object --type pubkey --id 42
run 0 "delete the AES key" p11 --login --pin $pin --delete-object --type secrkey --id 77
run 0 "the keys are gone" p11 --login --pin $pin -O -- "!Key Object" "label: +'secret notes'"

# Key pairs generated on the card are listed, private halves only after login, and go again.
run 0 "RSA 2048 key pair" p11 --login --pin $pin --keypairgen --key-type rsa:2048 --id 51 --label "gen rsa" -- \
  "Key pair generated"
run 0 "EC P-256 key pair" p11 --login --pin $pin --keypairgen --key-type EC:prime256v1 --id 52 --label "gen p256" -- \
  "Key pair generated" "EC_PARAMS: +06082a8648ce3d030107"
run 0 "EC P-384 key pair" p11 --login --pin $pin --keypairgen --key-type EC:secp384r1 --id 53 --label "gen p384" -- \
  "Key pair generated" "EC_PARAMS: +06052b81040022"
run 0 "generated public keys without login" p11 -O -- "Public Key Object; RSA 2048 bits" "label: +gen p256" \
  "label: +gen p384" "!Private Key Object"
run 0 "generated pairs with login" p11 --login --pin $pin -O -- "Private Key Object; RSA" "Private Key Object; EC" \
  "label: +gen rsa" "ID: +52" "ID: +53"
for id in 51 52 53; do
  run 0 "delete the private key $id" p11 --login --pin $pin --delete-object --type privkey --id $id
  run 0 "delete the public key $id" p11 --login --pin $pin --delete-object --type pubkey --id $id
done
run 0 "the generated keys are gone" p11 --login --pin $pin -O -- "!Key Object"
echo "all object checks passed"
