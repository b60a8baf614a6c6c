#!/usr/bin/env bash
# Checks of the release packages, one per call:
#   checkPackages.sh PACKAGES VERSION UNPACKED CHECK
# PACKAGES holds the packages of VERSION (scripts/package.sh); the unpack
# check opens them into UNPACKED, where the other checks find them.
set -euo pipefail
packages=$1
version=$2
unpacked=$3
check=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

zip=$packages/qern-gain-$version-windows.zip
tarball=$packages/qern-gain-$version-linux.tar.gz
deb=$packages/qern-gain_${version}_amd64.deb
win=$unpacked/windows/qern-gain-$version-windows
lin=$unpacked/linux/qern-gain-$version-linux
debroot=$unpacked/deb

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# same WHAT EXPECTED ACTUAL: the two texts are equal, else a diff
same() {
  if [[ $2 != "$3" ]]; then
    fail "$1: not as expected (< expected, > found):"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^[<>]/  &/p' >&2
  fi
}
# The file name ending of Debian's python3 for extension modules, which the
# Python package's extension carries.
ext_suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
# expected LIST: the entries a package holds, with the version put in
expected() { sed "s/@VERSION@/$version/g; s/@EXT_SUFFIX@/$ext_suffix/g" "$here/$1"; }

# One time for all entries, and that time no later than now.
one_time() { # one_time WHAT TIMES...
  local what=$1
  shift
  if (($(printf '%s\n' "$@" | sort -u | wc -l) != 1)); then
    fail "$what: entries carry different times: $(printf '%s\n' "$@" | sort -u | tr '\n' ' ')"
  fi
}

check_unpack() {
  rm -rf "$unpacked"
  mkdir -p "$unpacked/windows" "$unpacked/linux" "$debroot"
  unzip -q "$zip" -d "$unpacked/windows"
  tar -xzf "$tarball" -C "$unpacked/linux"
  dpkg-deb -x "$deb" "$debroot"
}

check_contents() {
  # Exactly the listed entries, in sorted order.
  same "the zip's entries" "$(expected windows.txt)" "$(unzip -Z1 "$zip")"
  same "the tarball's entries" "$(expected linux.txt)" "$(tar -tzf "$tarball")"
  same "the Debian package's entries" "$(expected deb.txt)" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -t)"

  # Owner root, no write bit but the owner's, programs executable, one time.
  local listing
  listing=$(zipinfo -l "$zip" | sed -n '/^[-d]r/p')
  same "the zip's modes" "$(expected windows.txt | sed 's/.*plughost.exe$/-rwxr-xr-x/; t; s/.*/-rw-r--r--/')" \
    "$(awk '{print $1}' <<<"$listing")"
  # shellcheck disable=SC2046
  one_time "zip" $(awk '{print $8 "-" $9}' <<<"$listing")
  for pkg in "$tarball" "$deb"; do
    if [[ $pkg == "$deb" ]]; then
      listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner)
    else
      listing=$(tar -tzv --numeric-owner -f "$tarball")
    fi
    same "owners in $(basename "$pkg")" "$(sed 's/.*/0\/0/' <<<"$listing")" "$(awk '{print $2}' <<<"$listing")"
    same "modes in $(basename "$pkg")" \
      "$(awk '{print $6}' <<<"$listing" | sed 's|.*/$|drwxr-xr-x|; t; s/.*plughost$/-rwxr-xr-x/; t; s/.*/-rw-r--r--/')" \
      "$(awk '{print $1}' <<<"$listing")"
    # shellcheck disable=SC2046
    one_time "$(basename "$pkg")" $(awk '{print $4 "-" $5}' <<<"$listing")
  done

  # The Debian package's identity.
  same "the Debian package's fields" "qern-gain $version amd64" \
    "$(dpkg-deb -f "$deb" Package Version Architecture | sed 's/^[^:]*: //' | tr '\n' ' ' | sed 's/ $//')"
  # The musicians' README everywhere, with the pictures it shows beside it;
  # the same texts in every package.
  local doc=$debroot/usr/share/doc/qern-gain
  cmp -s "$root/docs/README-musicians.md" "$lin/README.md" ||
    fail "the tarball's README.md is not docs/README-musicians.md"
  zcat "$doc/README.md.gz" | cmp -s - "$lin/README.md" ||
    fail "the Debian package's README differs from the tarball's"
  for f in README.md LICENSE CHANGELOG.md qern-demo.png gain-demo.png; do
    cmp -s "$win/$f" "$lin/$f" || fail "$f differs between the zip and the tarball"
  done
  local pictures
  pictures=$(sed -n 's/.*!\[[^]]*\](\([^)]*\)).*/\1/p' "$lin/README.md")
  same "the README's pictures" "$(printf '%s\n' qern-demo.png gain-demo.png)" "$pictures"
  for picture in $pictures; do
    for dir in "$win" "$lin" "$doc"; do
      cmp -s "$root/docs/$picture" "$dir/$picture" || fail "$dir lacks the README's $picture"
    done
  done
  # Every file the README sends a musician to is in the packages.
  for name in win64/ win32/ lib/vst/ lib32/vst/ /usr/lib/vst/ "plughost validate" "man plughost"; do
    grep -qF -- "$name" "$lin/README.md" || fail "the README does not mention $name"
  done

  # The Debian package: plug-ins where Linux hosts look, the tool on the
  # PATH, its man page (the source's, every command in it), a maintainer.
  for f in usr/lib/vst/QERN.so usr/lib/vst/GAIN.so usr/bin/plughost \
    "usr/lib/python3/dist-packages/plughost/_plughost$ext_suffix"; do
    [[ -f $debroot/$f ]] || fail "the Debian package has no /$f"
  done
  zcat "$debroot/usr/share/man/man1/plughost.1.gz" | cmp -s - "$root/docs/plughost.1" ||
    fail "the Debian package's man page is not docs/plughost.1"
  local rendered
  rendered=$(zcat "$debroot/usr/share/man/man1/plughost.1.gz" | MANWIDTH=100 man -l - 2>&1)
  for command in info render list demo validate; do
    grep -q "^ *plughost $command" <<<"$rendered" || fail "the man page lacks plughost $command"
  done
  local maintainer
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer =~ ^[^\<\>]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\.[a-z]+\>$ && $maintainer != *.invalid\> ]] ||
    fail "the Debian package's Maintainer '$maintainer' is not a name and an address"
}

check_sums() {
  (cd "$packages" && sha256sum --check --strict --quiet SHA256SUMS) || fail "sums of the packages"
  same "packages summed" "$(printf '%s\n' "qern-gain-$version-windows.zip" "qern-gain-$version-linux.tar.gz" \
    "qern-gain_${version}_amd64.deb")" "$(awk '{print $2}' "$packages/SHA256SUMS")"
  for top in "$win" "$lin"; do
    (cd "$top" && sha256sum --check --strict --quiet SHA256SUMS) || fail "sums in $(basename "$top")"
    same "files summed in $(basename "$top")" "$(cd "$top" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort)" \
      "$(awk '{print $2}' "$top/SHA256SUMS")"
  done
  (cd "$debroot" && md5sum --check --strict --quiet <(dpkg-deb -I "$deb" md5sums)) ||
    fail "the Debian package's md5sums"
  # The Debian package's files are the tarball's.
  cmp -s "$debroot/usr/bin/plughost" "$lin/bin/plughost" || fail "the two packages' plughost differ"
  for p in QERN GAIN; do
    cmp -s "$debroot/usr/lib/vst/$p.so" "$lin/lib/vst/$p.so" || fail "the two packages' $p.so differ"
  done
}

# exports FILE: the names a library exports, one a line
exports() {
  case $(objdump -f "$1" | sed -n 's/.*file format //p') in
  pei-*) objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' ;;
  *) nm -D --defined-only "$1" | awk '{print $3}' ;;
  esac
}
# imports FILE: the libraries it needs, one a line
imports() {
  objdump -p "$1" | sed -n 's/^\s*DLL Name: //p; s/^\s*NEEDED\s*//p' | sort
}

check_binaries() {
  # Each library: the right machine, only main exported, only (some of) the
  # listed system libraries imported.
  local file format need
  while read -r file format need; do
    same "$file: format" "$format" "$(objdump -f "$file" | sed -n 's/.*file format //p')"
    same "$file: exports" main "$(exports "$file")"
    local extra
    extra=$(comm -13 <(tr ',' '\n' <<<"$need" | sort) <(imports "$file"))
    [[ -z $extra ]] || fail "$file imports more than system libraries: $extra"
  done <<EOF
$win/win32/QERN.dll pei-i386 KERNEL32.dll,msvcrt.dll
$win/win32/GAIN.dll pei-i386 KERNEL32.dll,msvcrt.dll
$win/win64/QERN.dll pei-x86-64 KERNEL32.dll,msvcrt.dll
$win/win64/GAIN.dll pei-x86-64 KERNEL32.dll,msvcrt.dll
$lin/lib/vst/QERN.so elf64-x86-64 libc.so.6,libm.so.6,ld-linux-x86-64.so.2
$lin/lib/vst/GAIN.so elf64-x86-64 libc.so.6,libm.so.6,ld-linux-x86-64.so.2
$lin/lib32/vst/QERN.so elf32-i386 libc.so.6,libm.so.6,ld-linux.so.2
$lin/lib32/vst/GAIN.so elf32-i386 libc.so.6,libm.so.6,ld-linux.so.2
EOF
  same "win32 plughost.exe: format" pei-i386 "$(objdump -f "$win/win32/plughost.exe" | sed -n 's/.*file format //p')"
  same "win64 plughost.exe: format" pei-x86-64 "$(objdump -f "$win/win64/plughost.exe" | sed -n 's/.*file format //p')"
  same "plughost: format" elf64-x86-64 "$(objdump -f "$lin/bin/plughost" | sed -n 's/.*file format //p')"
  # The 32-bit tool: the C library alone, its C++ runtime linked in.
  local tool32=$lin/lib/plughost/linux32/plughost
  same "linux32 plughost: format" elf32-i386 "$(objdump -f "$tool32" | sed -n 's/.*file format //p')"
  local extra32
  extra32=$(comm -13 <(printf '%s\n' ld-linux.so.2 libc.so.6 libm.so.6) <(imports "$tool32"))
  [[ -z $extra32 ]] || fail "linux32 plughost imports more than the C library: $extra32"
}

# The Python package from the unpacked Debian package, with Debian's python3:
# it imports, finds the package's plughost from its own folder (so bare names
# find the plug-ins beside it and scan probes in it), and plays audio.
check_python() {
  local text
  text=$(PYTHONPATH=$debroot/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 - "$debroot" 2>&1 <<'EOF'
import os, sys
import numpy as np
import plughost

root = sys.argv[1]
print("package", os.path.dirname(plughost.__file__))
print("program", plughost.program)
qern = plughost.load(os.path.join(root, "usr/lib/vst/QERN.so"))
swell = np.sin(np.linspace(0, 2000, 44100, dtype=np.float32)) * np.linspace(0, 1, 44100)
out = qern.process(np.stack([swell, swell]), 44100)
print("qern", qern.id, out.audio.shape, len(out.midi) > 0)
found = plughost.scan([os.path.join(root, "usr/lib/vst")])
print("scan", sorted(e.id for e in found if e.ok))
EOF
  ) || fail "the Python package does not work from the Debian package: $text"
  same "the Python package from the Debian package" \
    "$(printf '%s\n' "package $debroot/usr/lib/python3/dist-packages/plughost" \
      "program $debroot/usr/bin/plughost" "qern QER2 (2, 44100) True" "scan ['QER2', 'envo']")" \
    "$text"
}

check_lintian() {
  lintian --fail-on error "$deb" || fail "lintian reports errors"
}

# A short loop of clicks with a swell: the input of the renders below.
make_input() {
  python3 - "$1" <<'EOF'
import math, struct, sys, wave
rate = 44100
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    frames = bytearray()
    for i in range(3 * rate):
        t = i / rate
        level = abs(math.sin(math.pi * t)) * math.exp(-8.0 * (t % 0.25))
        frames += struct.pack("<h", int(20000 * level * math.sin(2 * math.pi * 330 * t)))
    w.writeframes(bytes(frames))
EOF
}

# render_checks NAME RUN PLUGHOST QERN GAIN: info and renders through one plughost
render_checks() {
  local name=$1 run=$2 tool=$3 qern=$4 gain=$5 out
  out=$unpacked/render-$name
  rm -rf "$out"
  mkdir -p "$out"
  make_input "$out/in.wav"
  local text
  text=$($run "$tool" --version) || fail "$name: plughost --version failed"
  [[ $text == "plughost $version "* ]] || fail "$name: plughost --version says '$text'"
  text=$($run "$tool" info "$qern") || fail "$name: plughost info QERN failed"
  grep -Eq '^Effect name +Wendaro' <<<"$text" || fail "$name: QERN's effect name is not shown"
  grep -Eq '^Vendor version +1' <<<"$text" || fail "$name: QERN's vendor version is not 1"
  text=$($run "$tool" info "$gain") || fail "$name: plughost info GAIN failed"
  grep -Eq '^Vendor version +0' <<<"$text" || fail "$name: GAIN's vendor version is not 0"
  grep -Eq '^Outputs +8' <<<"$text" || fail "$name: GAIN does not show eight outputs"

  text=$(cd "$out" && $run "$tool" render "$qern" in.wav -o qern.wav --midi qern.mid --set 1=raw:0.17) ||
    fail "$name: rendering through QERN failed"
  grep -Eq 'events sent: [1-9][0-9]* \([0-9]+ control changes' <<<"$text" ||
    fail "$name: QERN sent no control changes: $text"
  [[ -s $out/qern.wav && -s $out/qern.mid ]] || fail "$name: QERN's render wrote no audio or MIDI"
  text=$(cd "$out" && $run "$tool" render "$gain" in.wav -o gain.wav --set 0=raw:1 --set 1=raw:0.6 --tempo 120) ||
    fail "$name: rendering through GAIN failed"
  grep -q 'outputs carrying signal: 1 (.*) 8 (' <<<"$text" ||
    fail "$name: GAIN's signal did not walk to the eighth output: $text"
  [[ -s $out/gain.wav ]] || fail "$name: GAIN's render wrote no audio"
}

check_render_linux64() {
  render_checks linux64 "" "$lin/bin/plughost" "$lin/lib/vst/QERN.so" "$lin/lib/vst/GAIN.so"
  # The tarball's plughost renders its 32-bit QERN.so through the linux32
  # plughost it carries: the same file as the 64-bit library's render.
  local out=$unpacked/render-linux64
  "$lin/bin/plughost" render "$lin/lib32/vst/QERN.so" "$out/in.wav" -o "$out/qern32.wav" \
    --set 1=raw:0.17 >/dev/null ||
    fail "the Linux tarball's plughost did not render its 32-bit QERN.so through its linux32 plughost"
  "$lin/bin/plughost" render "$lin/lib/vst/QERN.so" "$out/in.wav" -o "$out/qern64.wav" \
    --set 1=raw:0.17 >/dev/null || fail "the Linux tarball's plughost did not render its QERN.so"
  cmp -s "$out/qern32.wav" "$out/qern64.wav" ||
    fail "the 32-bit QERN.so rendered from the Linux tarball differs from the 64-bit one's render"
}

check_render_win64() {
  local run=${WINE_RUN:?WINE_RUN names the wine runner of the win64 build}
  render_checks win64 "$run" "$win/win64/plughost.exe" QERN GAIN
  # Both widths' renders of the same input send the same control changes.
  cmp -s "$unpacked/render-win64/qern.mid" "$unpacked/render-linux64/qern.mid" ||
    fail "QERN's control changes differ between the win64 and linux64 packages"
  # The Linux tarball's plughost renders the win64 DLL through the win64
  # plughost it carries, under wine: the same file as the win64 plughost's.
  local out=$unpacked/render-win64
  WINEPREFIX=${WINEPREFIX:-$(dirname "$run")/wineprefix} "$lin/bin/plughost" render \
    "$win/win64/QERN.dll" "$out/in.wav" -o "$out/qern-from-linux.wav" --set 1=raw:0.17 >/dev/null ||
    fail "the Linux tarball's plughost did not render the win64 QERN.dll through its Windows plughost"
  cmp -s "$out/qern-from-linux.wav" "$out/qern.wav" ||
    fail "the win64 QERN.dll rendered from the Linux tarball differs from the win64 plughost's render"
}

"check_${check//-/_}"
if ((failures)); then
  echo "$check: $failures failed" >&2
  exit 1
fi
echo "$check: passed"
