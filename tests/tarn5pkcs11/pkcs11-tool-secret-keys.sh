#!/usr/bin/env bash
# OpenSC's pkcs11-tool with secret keys on the simulated card: AES and triple-DES keys generated on
# the token and used, a key wrapped by the openssl command line unwrapped onto the token and checked
# by encrypting with it as openssl does, and the refusal to wrap a token key (only session keys
# leave, and pkcs11-tool's keys are token keys). pkcs11-tool derives only with EC private keys
# (ECDH), which the module offers through its vendor function instead: the module tests check it.
#   pkcs11-tool-secret-keys.sh PKCS11-TOOL MODULE CARD-SIMULATOR
# Needs PCSCLITE_CSOCK_NAME and VARNEL_VPCD_PORT (the first virtual reader).
set -uo pipefail
tool=${1:?pkcs11-tool}
module=${2:?module}
card=${3:?card simulator}
# shellcheck source=consumer-common.sh
source "$(dirname "$0")/consumer-common.sh"
pin=12345678

# Runs a command that must succeed without a sanitizer report.
run() {
  local step=$1
  shift
  "$@" >"$work/out" 2>&1 || fail "$step: exit code $?"
  grep -Eq 'AddressSanitizer|runtime error|LeakSanitizer' "$work/out" && fail "$step: sanitizer report"
  echo "ok: $step"
}

p11() { "$tool" --module "$module" "$@"; }
p11login() { p11 --login --pin "$pin" "$@"; }
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

start_card

# Token secret keys are private, sensitive and never extractable.
run "AES-256 key generated" p11login --keygen --key-type AES:32 --id 11 --label "gen aes" --sensitive --private
run "triple-DES key generated" p11login --keygen --key-type DES3:24 --id 13 --label "gen des3" --sensitive --private
run "secret keys listed" p11login --list-objects --type secrkey
grep -q "AES length 32" "$work/out" && grep -q "DES3 length 24" "$work/out" || fail "the generated keys are not listed"
grep -A4 "gen aes" "$work/out" | grep "always sensitive, never extractable, local" >/dev/null \
  || fail "a generated key does not say it was made on the token and never left it"

head -c 45 /dev/urandom >"$work/msg"
iv=000102030405060708090a0b0c0d0e0f
run "AES-CBC-PAD encryption with the generated key" p11login --encrypt -m AES-CBC-PAD --iv $iv --id 11 \
  -i "$work/msg" -o "$work/enc"
run "and decryption" p11login --decrypt -m AES-CBC-PAD --iv $iv --id 11 -i "$work/enc" -o "$work/dec"
cmp -s "$work/msg" "$work/dec" || fail "the generated key does not decrypt what it encrypted"

# A key-encryption key of known value, then a key that openssl wraps under it.
head -c 32 /dev/urandom >"$work/kek"
head -c 16 /dev/urandom >"$work/key"
run "key-encryption key written" p11login --write-object "$work/kek" --type secrkey --key-type AES:32 --id 21 \
  --label kek --sensitive --private
openssl enc -aes-256-ecb -nopad -K "$(hex "$work/kek")" -in "$work/key" -out "$work/wrapped" 2>"$work/out" \
  || fail "openssl cannot wrap the key"
# AES:0 leaves the length out of the template: the key type and the blob give it.
run "key unwrapped onto the token" p11login --unwrap -m AES-ECB --id 21 -i "$work/wrapped" --key-type AES:0 \
  --application-id 31 --sensitive
head -c 32 /dev/urandom >"$work/block"
run "encryption with the unwrapped key" p11login --encrypt -m AES-ECB --id 31 -i "$work/block" -o "$work/enc"
openssl enc -aes-128-ecb -nopad -K "$(hex "$work/key")" -in "$work/block" -out "$work/expected" 2>"$work/out" \
  || fail "openssl cannot encrypt"
cmp -s "$work/enc" "$work/expected" || fail "the unwrapped key is not the key openssl wrapped"

p11login --wrap -m AES-ECB --id 21 --application-id 11 -o "$work/out.bin" >"$work/out" 2>&1 \
  && fail "a token key was wrapped"
grep -q "CKR_KEY_NOT_WRAPPABLE" "$work/out" || fail "wrapping a token key is not refused as not wrappable"
echo "ok: a token key is not wrappable"
echo "all secret-key checks passed"
