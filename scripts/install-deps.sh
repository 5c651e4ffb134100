#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs for krv99:
#   install-deps.sh run    building and running the program (and its package)
#   install-deps.sh test   the above and every test tool (the default)
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

MODE="${1:-test}"
case "$MODE" in
  run|test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

RUN_PACKAGES=(
  # build (dpkg-dev, for the package's dependencies, comes with build-essential)
  build-essential cmake pkg-config
  # libraries the program links
  libssl-dev libutf8proc-dev libcpp-httplib-dev nlohmann-json3-dev libzxcvbn-dev
)

TEST_PACKAGES=(
  git
  # the reference Argon2id the tests and benchmarks compare with
  libargon2-dev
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
  curl  # the documents' API examples, run as written
  # manual page linter and package checker
  mandoc lintian
)

PACKAGES=("${RUN_PACKAGES[@]}")
if [ "$MODE" = test ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "$MODE" = test ]; then
  # Some images ship Node.js with its own npm, which conflicts with Debian's npm package.
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
