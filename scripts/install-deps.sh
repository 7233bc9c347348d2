#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent and quiet when everything is already present; every other script calls it first.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang clang-format libclang-rt-14-dev cmake ninja-build pkg-config git ccache
  # application
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev
  libqt6svg6 qtkeychain-qt6-dev libsecret-1-0 libgl-dev libfontconfig-dev
  libudev-dev libssl-dev libpcsclite-dev libp11-kit-dev libxcb1-dev libxcb-xinput-dev
  # tests, fuzzing, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcbor-dev libfido2-dev
  pcscd vsmartcard-vpcd util-linux procps
  dbus-bin dbus-daemon gnome-keyring libsecret-tools
  python3 python3-fido2 python3-pyscard python3-cryptography
  opensc gnutls-bin libengine-pkcs11-openssl softhsm2 xvfb xauth imagemagick xdotool
  openbox x11-utils
  # fonts for the Chinese and Japanese texts
  fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
