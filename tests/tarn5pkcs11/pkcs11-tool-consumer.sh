#!/usr/bin/env bash
# OpenSC's pkcs11-tool as an independent consumer of the module, against the simulated card on
# the private pcscd: slots, tokens, mechanisms, initialisation, PINs and their retry counters, and key
# pairs generated on the card.
#   pkcs11-tool-consumer.sh PKCS11-TOOL MODULE CARD-SIMULATOR
# Needs PCSCLITE_CSOCK_NAME and VARNEL_VPCD_PORT (the first virtual reader).
set -uo pipefail
tool=${1:?pkcs11-tool}
module=${2:?module}
card=${3:?card simulator}
# shellcheck source=consumer-common.sh
source "$(dirname "$0")/consumer-common.sh"

p11() { "$tool" --module "$module" "$@" >"$work/out" 2>&1; }

# expect WANT STEP PKCS11-TOOL-ARGUMENT... [-- PATTERN...]: run() on pkcs11-tool.
expect() {
  local want=$1 step=$2
  shift 2
  run "$want" "$step" "$tool" --module "$module" "$@"
}

# A blank card: the family's blank-token answer, which the application relies on.
start_card --image blank --trace "$work/trace"
expect 0 "blank card listed as not recognised" -L -- "Slot 0 \(0x0\): Varnel Test PCD 00 00" "token not recognized" \
  "Slot 1 \(0x1\): Varnel Test PCD 00 01" "\(empty\)"
stop_card

# An initialised card.
start_card --trace "$work/trace"
expect 0 "slots and token" -L -- "token label +: Varnel Test Token" "token manufacturer +: Kyv Labs" \
  "token model +: TARN5-LYX" "token initialized" "user PIN to be changed" "serial num +: 4B59560000001234" \
  "pin min/max +: 4/20" "hardware version +: 5\.0"
expect 0 "token list" -T -- "token label +: Varnel Test Token"
expect 0 "mechanisms" -M -- "RSA-PKCS-KEY-PAIR-GEN, keySize=\{512,4096\}, hw, generate_key_pair" \
  "ECDSA, keySize=\{224,521\}, hw, sign, verify" "RSA-PKCS-PSS, keySize=\{512,4096\}, hw, sign, verify$" \
  "AES-CBC-PAD, keySize=\{16,32\}" "DES3-CBC-ENCRYPT-DATA|mechtype-0x1103"
[ "$(grep -c 'keySize' "$work/out")" = 34 ] || fail "mechanisms: 34 entries expected"

# Re-initialisation needs the SO PIN.
expect 1 "init-token with a wrong SO PIN" --init-token --so-pin 11111111 --label "Other" -- "CKR_PIN_INCORRECT"
expect 0 "init-token" --init-token --so-pin 87654321 --label "Consumer Token" -- "Token successfully initialized"
expect 0 "label after init-token" -T -- "token label +: Consumer Token" "user PIN to be changed"

# The SO sets the user PIN while it is still the factory PIN; the SO logs in through pkcs11-tool.
expect 0 "init-pin" --login --login-type so --so-pin 87654321 --init-pin --pin 55556666 -- \
  "User PIN successfully initialized"
expect 0 "login with the right PIN" --login --pin 55556666 --change-pin --new-pin 99990000 -- "PIN successfully changed"
expect 0 "changed PIN is no longer to be changed" -T -- "PIN initialized$"
expect 1 "init-pin refused once the user changed the PIN" --login --login-type so --so-pin 87654321 --init-pin \
  --pin 55556666 -- "CKR_FUNCTION_FAILED"
expect 1 "wrong PIN 1" --login --pin 00000000 -O -- "CKR_PIN_INCORRECT"
expect 0 "retries fall" -T -- "user PIN count low"
# Initialisation gave the user PIN 8 tries: the seventh wrong one leaves the final try.
for try in 2 3 4 5 6 7; do
  expect 1 "wrong PIN $try" --login --pin 00000000 -O -- "CKR_PIN_INCORRECT"
done
expect 0 "final try" -T -- "final user PIN try"
expect 1 "wrong PIN 8 blocks the PIN" --login --pin 00000000 -O -- "CKR_PIN_LOCKED"
expect 0 "blocked" -T -- "user PIN locked|PIN locked"
expect 1 "the right PIN no longer opens a blocked PIN" --login --pin 99990000 -O -- "CKR_PIN_LOCKED"
expect 0 "SO PIN change" --login --login-type so --so-pin 87654321 --change-pin --new-pin 12121212 -- \
  "PIN successfully changed"
expect 1 "old SO PIN refused" --login --login-type so --so-pin 87654321 --init-pin --pin 55556666 -- "CKR_PIN_INCORRECT"
stop_card

# Key pairs generated on a fresh card: RSA and EC on two curves, only after the user's login.
start_card --trace "$work/trace"
expect 1 "key pair generation needs the user" --keypairgen --key-type rsa:1024 -- "CKR_USER_NOT_LOGGED_IN"
expect 0 "RSA key pair" --login --pin 12345678 --keypairgen --key-type rsa:2048 --id 01 --label rsa-key -- \
  "Key pair generated"
expect 0 "EC P-256 key pair" --login --pin 12345678 --keypairgen --key-type EC:prime256v1 --id 02 --label ec-key -- \
  "Key pair generated"
expect 0 "EC P-384 key pair" --login --pin 12345678 --keypairgen --key-type EC:secp384r1 --id 03 -- \
  "Key pair generated"
[ "$(grep -c ' C: 00460000' "$work/trace")" = 3 ] || fail "three generations on the card expected"
echo "all pkcs11-tool checks passed"
