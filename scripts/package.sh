#!/usr/bin/env bash
# Release packages: builds the plug-ins and plughost for every target (win32,
# win64, linux64, linux32) and writes, named with the CMake project version:
#   qern-gain-VERSION-windows.zip   win32/ (the deliverables) and win64/:
#                                   QERN.dll, GAIN.dll, plughost.exe
#   qern-gain-VERSION-linux.tar.gz  lib/vst/ (x86_64), lib32/vst/ (i686),
#                                   bin/plughost (x86_64)
#   qern-gain_VERSION_amd64.deb     /usr/lib/vst (x86_64), /usr/bin/plughost,
#                                   the Python package plughost for Debian's
#                                   python3 in /usr/lib/python3/dist-packages
# The zip and the tarball also hold README.md (the musicians' README,
# docs/README-musicians.md, with its two pictures), LICENSE, CHANGELOG.md and
# a SHA256SUMS of their other files; SHA256SUMS beside the packages sums them.
# The .deb carries the same README and pictures in /usr/share/doc/qern-gain
# and the man page in /usr/share/man/man1.
#
# The .deb's Maintainer is DEBFULLNAME <DEBEMAIL> when DEBEMAIL is set (the
# variables Debian's tools read), else the author of the last commit.
#
# Reproducible: every entry has the time of the last commit (or
# SOURCE_DATE_EPOCH when set), owner root, normalised modes and sorted names,
# and the binaries carry neither build paths nor link times.
#
# Usage: bash scripts/package.sh [--out DIR]   (default build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/packages
while (($#)); do
  case $1 in
  --out)
    out=${2:?--out needs a folder}
    shift 2
    ;;
  *)
    echo "usage: bash scripts/package.sh [--out DIR]" >&2
    exit 2
    ;;
  esac
done

bash scripts/install-deps.sh

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
    echo "package: not a git checkout: set SOURCE_DATE_EPOCH to the release time" >&2
    exit 1
  fi
  if [[ -n $(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null) ]]; then
    echo "package: note: uncommitted changes; the packages are not those of the last commit" >&2
  fi
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8
umask 022

for preset in linux64 linux32 win64 win32; do
  echo "== building $preset"
  targets=(QERN GAIN plughost)
  [[ $preset == linux64 ]] && targets+=(_plughost)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${targets[@]}"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux64/CMakeCache.txt)
[[ -n $version ]] || {
  echo "package: no project version in build/linux64/CMakeCache.txt" >&2
  exit 1
}
name=qern-gain-$version

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

# put SRC DEST MODE STRIP: copy one file into the staging tree
put() {
  install -D -m "$3" "$1" "$2"
  if [[ -n $4 ]]; then
    "$4" --strip-unneeded --remove-section=.comment "$2"
  fi
}
texts() { # texts DIR: the musicians' README with its pictures, the license and the changelog
  put docs/README-musicians.md "$1/README.md" 644 ""
  for f in docs/qern-demo.png docs/gain-demo.png LICENSE CHANGELOG.md; do
    put "$f" "$1/$(basename "$f")" 644 ""
  done
}
sums() { # sums DIR: SHA256SUMS of every file below DIR, sorted by name
  (cd "$1" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum >"$stage/sums")
  mv "$stage/sums" "$1/SHA256SUMS"
}
settle() { # settle DIR: one time for every entry, no write bit but the owner's
  chmod -R go-w "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Windows zip
win=$stage/$name-windows
for preset in win32 win64; do
  strip=i686-w64-mingw32-strip
  [[ $preset == win64 ]] && strip=x86_64-w64-mingw32-strip
  for f in QERN.dll GAIN.dll; do
    put "build/$preset/bin/$f" "$win/$preset/$f" 644 "$strip"
  done
  put "build/$preset/bin/plughost.exe" "$win/$preset/plughost.exe" 755 "$strip"
done
texts "$win"
sums "$win"
settle "$win"
rm -f "$out/$name-windows.zip"
(cd "$stage" && find "$name-windows" -type f | sort | zip -X -D -q -9 "$out/$name-windows.zip" -@)

# Linux tarball
lin=$stage/$name-linux
for f in QERN.so GAIN.so; do
  put "build/linux64/bin/$f" "$lin/lib/vst/$f" 644 strip
  put "build/linux32/bin/$f" "$lin/lib32/vst/$f" 644 strip
done
put build/linux64/bin/plughost "$lin/bin/plughost" 755 strip
# The Windows builds of plughost, which host Windows DLLs on Linux under wine
# (found from bin/plughost as ../lib/plughost/KIND); wine opens them as files.
for preset in win64 win32; do
  strip=i686-w64-mingw32-strip
  [[ $preset == win64 ]] && strip=x86_64-w64-mingw32-strip
  put "build/$preset/bin/plughost.exe" "$lin/lib/plughost/$preset/plughost.exe" 644 "$strip"
done
# The 32-bit Linux build, which hosts 32-bit libraries (needs libc6-i386).
put build/linux32/bin/plughost "$lin/lib/plughost/linux32/plughost" 755 strip
texts "$lin"
sums "$lin"
settle "$lin"
tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
  -cf - "$name-linux" | gzip -n -9 >"$out/$name-linux.tar.gz"

# Debian package (x86_64 only: the i686 libraries belong to an i386 system)
deb=$stage/debian/qern-gain # where dpkg-shlibdeps expects it
doc=$deb/usr/share/doc/qern-gain
for f in QERN.so GAIN.so; do
  put "$lin/lib/vst/$f" "$deb/usr/lib/vst/$f" 644 ""
done
put "$lin/bin/plughost" "$deb/usr/bin/plughost" 755 ""
for preset in win64 win32; do
  put "$lin/lib/plughost/$preset/plughost.exe" "$deb/usr/lib/plughost/$preset/plughost.exe" 644 ""
done
# The Python package, built for Debian's python3 (python/CMakeLists.txt). It
# finds the plughost program from its own folder, as /usr/bin/plughost from
# /usr/lib/python3/dist-packages/plughost: bare names then find the plug-ins
# in /usr/lib/vst, and validate and scan run in that program.
python=$deb/usr/lib/python3/dist-packages/plughost
extension=(build/linux64/python/plughost/_plughost.*.so)
[[ ${#extension[@]} == 1 && -f ${extension[0]} ]] || {
  echo "package: not one Python extension in build/linux64/python/plughost" >&2
  exit 1
}
put "${extension[0]}" "$python/$(basename "${extension[0]}")" 644 strip
for f in __init__.py _plughost.pyi dask.py jobs.py py.typed; do
  put "python/plughost/$f" "$python/$f" 644 ""
done
cat >"$python/_build.py" <<'EOF'
# Written by scripts/package.sh: the packaged plughost program, found from
# this folder (PREFIX/lib/python3/dist-packages/plughost -> PREFIX/bin).
import os

PROGRAM = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "..", "..", "..", "..", "bin", "plughost"))
EOF
chmod 644 "$python/_build.py"
mkdir -p "$doc"
gzip -n -9 -c docs/README-musicians.md >"$doc/README.md.gz"
gzip -n -9 -c CHANGELOG.md >"$doc/CHANGELOG.md.gz"
for f in qern-demo.png gain-demo.png; do
  put "docs/$f" "$doc/$f" 644 ""
done
mkdir -p "$deb/usr/share/man/man1"
gzip -n -9 -c docs/plughost.1 >"$deb/usr/share/man/man1/plughost.1.gz"
date_rfc=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
if [[ -n ${DEBEMAIL:-} ]]; then
  maintainer="${DEBFULLNAME:-qern-gain maintainers} <$DEBEMAIL>"
elif ! maintainer=$(git -C "$root" log -1 --format='%an <%ae>' 2>/dev/null); then
  echo "package: not a git checkout: set DEBFULLNAME and DEBEMAIL to the maintainer" >&2
  exit 1
fi
if ! [[ $maintainer =~ ^[^\<\>]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]]; then
  echo "package: '$maintainer' is not a maintainer: NAME <ADDRESS>" >&2
  exit 1
fi
printf '%s\n\n  * %s\n\n -- %s  %s\n' \
  "qern-gain ($version) unstable; urgency=medium" \
  "Release $version: see CHANGELOG.md.gz for what it brings." \
  "$maintainer" "$date_rfc" | gzip -n -9 >"$doc/changelog.gz"
{
  printf '%s\n' "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "Upstream-Name: qern-gain" "" "Files: *" "Copyright: 2026 The QERN and GAIN contributors" \
    "License: Expat"
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
# Dependencies of the tool, worked out from the libraries it links.
mkdir -p "$deb/DEBIAN"
printf 'Source: qern-gain\n\nPackage: qern-gain\nArchitecture: amd64\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O debian/qern-gain/usr/bin/plughost debian/qern-gain/usr/lib/vst/*.so \
  debian/qern-gain/usr/lib/python3/dist-packages/plughost/*.so | sed -n 's/^shlibs:Depends=//p')
# The extension is built for one python3 version (3.X); numpy it imports.
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
depends+=", python3 (>= $python_version), python3 (<< ${python_version%.*}.$((${python_version#*.} + 1))), python3-numpy"
cat >"$deb/DEBIAN/control" <<EOF
Package: qern-gain
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -k -s --exclude=DEBIAN "$deb" | cut -f1)
Depends: $depends
Recommends: gnuplot-nox | gnuplot
Suggests: wine64 | wine
Section: sound
Priority: optional
Description: QERN and GAIN, two VST 2 effects, and the plughost tool
 QERN passes a stereo signal through and turns its level, block by block,
 into MIDI control-change messages. GAIN cuts one input into an
 attack/decay envelope that restarts on every tick of a clock taken from
 the host's song position, and walks it across eight outputs.
 .
 The plug-ins install in /usr/lib/vst, where hosts look for them;
 plughost shows what a host sees of any VST 2 plug-in and renders audio
 files through it. The Python package plughost (import plughost) hosts
 any VST 2 plug-in on numpy arrays through the same engine.
EOF
(cd "$deb" && find usr -type f | sort | xargs -d '\n' md5sum >DEBIAN/md5sums)
chmod 644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
settle "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/qern-gain_${version}_amd64.deb" >/dev/null

packages=("$name-windows.zip" "$name-linux.tar.gz" "qern-gain_${version}_amd64.deb")
(cd "$out" && sha256sum "${packages[@]}" >SHA256SUMS)

echo
echo "Release $version packages in $out/:"
for p in "${packages[@]}"; do
  printf '  %-34s %9d bytes\n' "$p" "$(stat -c %s "$out/$p")"
done
echo "  SHA256SUMS"
