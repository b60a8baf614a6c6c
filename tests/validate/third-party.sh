#!/usr/bin/env bash
# Runs plughost validate at the default level over every third-party plug-in
# of Debian's lsp-plugins-vst, zam-plugins and dpf-plugins-vst, one run per
# plug-in, and prints the table of docs/validate-third-party.md (Markdown) on
# standard output. Usage: third-party.sh PLUGHOST OUTPUT-FOLDER [SEED]
set -euo pipefail
tool=$1
out=$2
seed=${3:-1}
mkdir -p "$out"
mapfile -t plugins < <(dpkg -L lsp-plugins-vst zam-plugins dpf-plugins-vst 2>/dev/null |
  grep -E '^/usr/lib/vst/.*\.so$' | sort)
for plugin in "${plugins[@]}"; do
  name=$(basename "$plugin" .so)
  start=$(date +%s.%N)
  status=0
  "$tool" validate "$plugin" --seed "$seed" --json "$out/$name.json" >"$out/$name.txt" 2>&1 ||
    status=$?
  end=$(date +%s.%N)
  printf '%s\t%s\t%s\n' "$plugin" "$status" "$(echo "$end - $start" | bc)" >>"$out/runs.tsv"
done
python3 - "$out" <<'PY'
import json, os, subprocess, sys
out = sys.argv[1]
print("| package | plug-in | exit | time (s) | passed | failed | warnings | skipped | tests that failed | warnings from |")
print("|---|---|---|---|---|---|---|---|---|---|")
for line in open(os.path.join(out, "runs.tsv")):
    path, status, seconds = line.rstrip("\n").split("\t")
    name = os.path.basename(path)[:-3]
    package = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True).stdout.split(":")[0]
    try:
        report = json.load(open(os.path.join(out, name + ".json")))
    except (OSError, ValueError):
        print(f"| {package} | {name} | {status} | {float(seconds):.2f} | | | | | no report | |")
        continue
    p = report["plugins"][0]
    if not p["loaded"]:
        print(f"| {package} | {name} | {status} | {float(seconds):.2f} | – | – | – | – | not loaded: {p['error'].rsplit(': ', 1)[-1]} | |")
        continue
    bad = [f"{t['name']} ({t['status']})" if t['status'] != 'fail' else t['name'] for t in p["tests"] if t["status"] in ("fail", "crashed", "timed out")]
    warned = [t["name"] for t in p["tests"] if t["status"] == "warn"]
    print(f"| {package} | {name} | {status} | {float(seconds):.2f} | {p['passed']} | {p['failed']} | {p['warnings']} | {p['skipped']} | {', '.join(bad)} | {', '.join(warned)} |")
PY
