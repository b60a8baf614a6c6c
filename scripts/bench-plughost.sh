#!/usr/bin/env bash
# Peak memory and time of `plughost render` on long files (not a test):
# 10- and 60-minute stereo 16-bit files at 44.1 kHz through QERN and GAIN,
# peak resident memory from /usr/bin/time -v, and the render time on the
# 10-minute file against `sox in.wav out.wav` (a plain copy) in the same run.
#
#   bash scripts/bench-plughost.sh [PLUGHOST] [MINUTES...]
#
# PLUGHOST defaults to build/linux64/bin/plughost; MINUTES to "10 60". The
# files go to a temporary folder (about 3.5 GB at the peak for 60 minutes
# through GAIN's eight outputs), removed at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${1:-$root/build/linux64/bin/plughost}"
shift || true
minutes=("${@:-10 60}")
read -r -a minutes <<<"${minutes[*]}"

for tool in /usr/bin/time sox; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -x "$plughost" ]] || { echo "no plughost at $plughost: build it first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Peak resident memory in MB and wall-clock seconds of one command.
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
  local kb seconds
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  awk -v kb="$kb" -v s="$seconds" 'BEGIN { printf "%.1f %.2f\n", kb / 1024, s }'
}

echo "plughost: $("$plughost" --version)"
echo "machine:  $(nproc) cores, $(awk '/model name/ {$1=$2=$3=""; print; exit}' /proc/cpuinfo)"
echo
printf '%-8s %-6s %12s %10s\n' minutes plugin "peak MB" seconds
for m in "${minutes[@]}"; do
  # A quiet noise, the same on every run, 16-bit stereo like most files.
  sox -R -n -r 44100 -b 16 -c 2 "$work/in.wav" synth "$((m * 60))" pinknoise vol 0.3
  for plugin in QERN GAIN; do
    read -r mb seconds < <(measure "$plughost" render -q "$plugin" "$work/in.wav" -o "$work/out.wav")
    printf '%-8s %-6s %12s %10s\n' "$m" "$plugin" "$mb" "$seconds"
    rm -f "$work/out.wav"
  done
  if [[ "$m" == "${minutes[0]}" ]]; then
    # Alternating runs, the median of five each: the machine may be shared.
    sox_times=() qern_times=()
    for _ in 1 2 3 4 5; do
      read -r _ t < <(measure sox "$work/in.wav" "$work/copy.wav")
      sox_times+=("$t")
      read -r _ t < <(measure "$plughost" render -q QERN "$work/in.wav" -o "$work/out.wav")
      qern_times+=("$t")
      rm -f "$work/copy.wav" "$work/out.wav"
    done
    sox_seconds=$(printf '%s\n' "${sox_times[@]}" | sort -g | sed -n 3p)
    qern_seconds=$(printf '%s\n' "${qern_times[@]}" | sort -g | sed -n 3p)
    sox_line="$m minutes, median of 5 alternating runs: sox in.wav out.wav $sox_seconds s"
    sox_line+=" (${sox_times[*]}), plughost render QERN $qern_seconds s (${qern_times[*]})"
    sox_line+=": $(awk -v a="$qern_seconds" -v b="$sox_seconds" 'BEGIN { printf "%.1f", a / b }') x"
  fi
  rm -f "$work/in.wav"
done
echo
echo "$sox_line"
