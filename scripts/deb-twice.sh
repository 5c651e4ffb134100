#!/usr/bin/env bash
# Builds the Debian package twice, from two clones of the last commit in
# folders of different depth and length, the second under umask 077, for
# tests/packaging/reproducible_test.py to compare: a build path, time or
# umask that reaches the package shows there as a difference.
#
#   scripts/deb-twice.sh <folder>
#
# Leaves the clones in <folder>/a and <folder>/second/clone-in-a-longer-folder
# (the packages in their build-deb/) and the commit they hold in
# <folder>/commit, written last, so that a folder with that file is whole.
# The test command builds them with its other builds; the test alone builds
# them itself.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/deb-twice.sh <folder>}
commit=$(git -C "$source" rev-parse HEAD)
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
for folder in a second/clone-in-a-longer-folder; do
  clone="$out/$folder"
  # The second clone and its build as a builder with a strict umask makes them.
  [ "$folder" = a ] || umask 077
  mkdir -p "$(dirname "$clone")"
  git clone --quiet --no-hardlinks "$source" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  # The package's time comes from the clone's own last commit, never from
  # the caller's environment; a caller's make flags would change the build.
  if ! env -u SOURCE_DATE_EPOCH -u MAKEFLAGS -u MFLAGS make -C "$clone" deb >"$clone.log" 2>&1; then
    tail -n 60 "$clone.log" >&2
    echo "make deb failed in $clone (whole output: $clone.log)" >&2
    exit 1
  fi
done
echo "$commit" >"$out/commit"
