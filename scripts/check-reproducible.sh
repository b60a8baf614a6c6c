#!/usr/bin/env bash
# Builds the release packages twice from the last commit: here (as
# scripts/package.sh does, into build/packages) and in a fresh clone in another
# folder, with empty build folders; then compares their checksums.
# Exit status 0 when the two builds wrote the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "check-reproducible: commit or stash the changes first" >&2
  exit 2
fi
bash scripts/package.sh >/dev/null
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone -q . "$clone/qern-gain"
git -C "$clone/qern-gain" checkout -q --detach "$(git rev-parse HEAD)"
bash "$clone/qern-gain/scripts/package.sh" >/dev/null
if diff -u build/packages/SHA256SUMS "$clone/qern-gain/build/packages/SHA256SUMS"; then
  echo "reproducible: both builds of $(git rev-parse --short HEAD) wrote the same packages:"
  cat build/packages/SHA256SUMS
else
  echo "not reproducible: the packages above differ between the two builds" >&2
  exit 1
fi
