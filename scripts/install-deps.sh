#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs for krv99:
#   install-deps.sh run    building and running the program (and its package)
#   install-deps.sh page   the above and the WebAssembly toolchain of the offline page
#   install-deps.sh test   all of the above and every test tool (the default)
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

MODE="${1:-test}"
case "$MODE" in
  run|page|test) ;;
  *) echo "usage: $0 [run|page|test]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

RUN_PACKAGES=(
  # build (dpkg-dev, for the package's dependencies, comes with build-essential)
  build-essential cmake pkg-config
  # libraries the program links
  libssl-dev libutf8proc-dev libcpp-httplib-dev nlohmann-json3-dev libzxcvbn-dev libseccomp-dev
)

# The offline page (make page): the argon2/ library compiled to WebAssembly.
PAGE_PACKAGES=(
  clang-16 lld-16 wasi-libc libc++-16-dev-wasm32 libc++abi-16-dev-wasm32 libclang-rt-16-dev-wasm32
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
  firefox-esr  # the offline page in a second engine (puppeteer-core over WebDriver BiDi)
  procps iproute2
  curl  # the documents' API examples, run as written
  # manual page linter and package checker
  mandoc lintian
  # the cross stage: arm64 and s390x (big-endian) builds run under emulation
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user-static
)

PACKAGES=("${RUN_PACKAGES[@]}")
if [ "$MODE" = page ] || [ "$MODE" = test ]; then
  PACKAGES+=("${PAGE_PACKAGES[@]}")
fi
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

# The cross stage's target libraries (OpenSSL, utf8proc and the reference
# libargon2 of arm64 and s390x), unpacked into build-cross/sysroot/<arch>.
# apt-get keeps its lists and downloads in a private folder there: adding a
# foreign architecture to dpkg instead would upgrade the host's own libc6 and
# libssl, and the arm64 and s390x packages conflict with each other.
CROSS_PACKAGES=(libssl-dev libssl3 libutf8proc-dev libutf8proc2 libargon2-dev libargon2-1)
cross_sysroot() {
  local arch=$1
  local top sysroot state
  top="$(cd "$(dirname "$0")/.." && pwd)/build-cross/sysroot"
  sysroot="$top/$arch"
  state="$top/apt-$arch"
  if [ "$(cat "$sysroot/.packages" 2>/dev/null)" = "${CROSS_PACKAGES[*]}" ]; then
    return
  fi
  rm -rf "$sysroot" "$state"
  mkdir -p "$sysroot" "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
  : >"$state/status"
  local apt=(apt-get -q
    -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
    -o "Dir::Cache=$state/cache" -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
    -o "APT::Sandbox::User=root")
  "${apt[@]}" update -qq
  (cd "$state/debs" && "${apt[@]}" download "${CROSS_PACKAGES[@]}")
  for deb in "$state/debs"/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
  done
  echo "${CROSS_PACKAGES[*]}" >"$sysroot/.packages"
}

if [ "$MODE" = test ]; then
  for arch in arm64 s390x; do
    cross_sysroot "$arch"
  done
fi
