#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test krv99.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

PACKAGES=(
  # build
  build-essential cmake pkg-config git
  # libraries the program links
  libssl-dev libargon2-dev libutf8proc-dev libcpp-httplib-dev nlohmann-json3-dev libzxcvbn-dev
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing and sanitizers
  clang-19 libclang-rt-19-dev
  # end-to-end tests and independent cross-checks
  python3 python3-pexpect python3-argon2 python3-cryptography python3-mnemonic
  tmux  # the display's layout, read back from a real terminal's screen
  # browser tests of the web page (Node.js and npm are added below when absent)
  chromium
  procps iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Some images ship Node.js with its own npm, which conflicts with Debian's npm package.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
