#!/usr/bin/env bash
# OpenSC's pkcs11-tool self test and its encryption and decryption, against the simulated card on
# the private pcscd, with an RSA and an EC key pair generated on the card and an AES key written to
# it; every result is checked by the openssl command line.
#   pkcs11-tool-crypt.sh PKCS11-TOOL MODULE CARD-SIMULATOR PKCS11-SPY
# (PKCS11-SPY: OpenSC's logging module, which shows the code of a single call.)
# Needs PCSCLITE_CSOCK_NAME and VARNEL_VPCD_PORT (the first virtual reader).
set -uo pipefail
tool=${1:?pkcs11-tool}
module=${2:?module}
card=${3:?card simulator}
spy=${4:?pkcs11-spy module}
# shellcheck source=consumer-common.sh
source "$(dirname "$0")/consumer-common.sh"
pin=12345678

p11() { "$tool" --module "$module" "$@"; }
p11login() { p11 --login --pin "$pin" "$@"; }

start_card

run 0 "RSA-2048 key pair" p11login --keypairgen --key-type rsa:2048 --id 01 --label "crypt rsa"
run 0 "P-256 key pair" p11login --keypairgen --key-type EC:prime256v1 --id 02 --label "crypt p256"
head -c 16 /dev/urandom >"$work/aes.key"
run 0 "an AES key written to the token" p11login --write-object "$work/aes.key" --type secrkey --key-type AES:16 \
  --id 10 --label "crypt aes" --private --sensitive -- "Secret Key Object; AES length 16"

# The self test: random numbers, digests, every advertised RSA signature mechanism, verification and
# decryption. Its one error is C_SignUpdate with CKM_RSA_PKCS, which the module signs in one part
# only (CKR_FUNCTION_FAILED); pkcs11-tool then still signs and checks the same data in one part.
run 0 "pkcs11-tool --test" p11login --test -- "C_SeedRandom\(\) and C_GenerateRandom\(\):" "seems to be OK" \
  "all 4 digest functions seem to work" "SHA256-RSA-PKCS: OK" "RSA-PKCS: OK" "RSA-X-509: OK" "^1 errors$"
if [ "$(grep -c 'ERR:' "$work/out")" != 1 ] || ! grep -q "ERR: C_SignUpdate failed: CKR_FUNCTION_FAILED" "$work/out"; then
  fail "pkcs11-tool --test: an error other than the one-part RSA-PKCS signature"
fi

# RSA: openssl encrypts with the token's public key, the token decrypts.
run 0 "read the RSA public key" p11 --read-object --type pubkey --id 01 -o "$work/pub01.der"
openssl pkey -pubin -inform DER -in "$work/pub01.der" -out "$work/pub01.pem" >"$work/out" 2>&1 \
  || fail "openssl cannot read the RSA public key"
printf 'a secret for the card' >"$work/short"
openssl pkeyutl -encrypt -pubin -inkey "$work/pub01.pem" -in "$work/short" -out "$work/short.rsa" >"$work/out" 2>&1 \
  || fail "openssl cannot encrypt for the token key"
run 0 "RSA-PKCS decryption" p11login --decrypt -m RSA-PKCS --id 01 -i "$work/short.rsa" -o "$work/short.out"
cmp -s "$work/short" "$work/short.out" || fail "RSA-PKCS decryption differs from the plaintext"
openssl pkeyutl -encrypt -pubin -inkey "$work/pub01.pem" -pkeyopt rsa_padding_mode:none \
  -in <(printf '\x00\x01'; head -c 254 /dev/urandom) -out "$work/raw.rsa" >"$work/out" 2>&1 || fail "openssl raw encryption"
# A block that is not PKCS #1 v1.5 padding is refused, never returned as plaintext.
PKCS11SPY=$module PKCS11SPY_OUTPUT=$work/spy.log run 1 "RSA-PKCS decryption of a bad padding" \
  "$tool" --module "$spy" --login --pin "$pin" --decrypt -m RSA-PKCS --id 01 -i "$work/raw.rsa" -o "$work/raw.out"
grep -A20 "C_Decrypt$" "$work/spy.log" | grep "Returned: *64 CKR_ENCRYPTED_DATA_INVALID" >/dev/null \
  || fail "C_Decrypt of a bad padding: CKR_ENCRYPTED_DATA_INVALID expected"

# AES with the token key, each direction checked against openssl with the same key.
key=$(od -An -tx1 -v "$work/aes.key" | tr -d ' \n')
iv=000102030405060708090a0b0c0d0e0f
head -c 100 /dev/urandom >"$work/odd"
{ head -c 31 /dev/urandom; printf '\x01'; } >"$work/aligned"
for mech in AES-CBC-PAD AES-CBC AES-ECB; do
  case $mech in
    AES-CBC-PAD) cipher=(-aes-128-cbc -iv "$iv"); ivarg=(--iv "$iv"); inputs=(odd aligned) ;;
    AES-CBC) cipher=(-aes-128-cbc -iv "$iv" -nopad); ivarg=(--iv "$iv"); inputs=(aligned) ;;
    AES-ECB) cipher=(-aes-128-ecb -nopad); ivarg=(); inputs=(aligned) ;;
  esac
  for input in "${inputs[@]}"; do
    run 0 "$mech encryption of $input data" p11login --encrypt -m $mech "${ivarg[@]}" --id 10 -i "$work/$input" \
      -o "$work/$input.enc"
    openssl enc -d "${cipher[@]}" -K "$key" -in "$work/$input.enc" -out "$work/$input.dec" >"$work/out" 2>&1 \
      || fail "openssl cannot decrypt the $mech encryption of $input data"
    cmp -s "$work/$input" "$work/$input.dec" || fail "$mech: openssl's decryption of $input data differs"
    openssl enc -e "${cipher[@]}" -K "$key" -in "$work/$input" -out "$work/$input.ossl" >"$work/out" 2>&1 \
      || fail "openssl cannot encrypt $input data"
    cmp -s "$work/$input.ossl" "$work/$input.enc" || fail "$mech: the token's ciphertext differs from openssl's"
    run 0 "$mech decryption of $input data" p11login --decrypt -m $mech "${ivarg[@]}" --id 10 -i "$work/$input.ossl" \
      -o "$work/$input.out"
    cmp -s "$work/$input" "$work/$input.out" || fail "$mech: the token's decryption of $input data differs"
  done
done
echo "all pkcs11-tool encryption checks passed"
