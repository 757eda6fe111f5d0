#!/usr/bin/env bash
# Side-by-side whole-process comparisons with the other KDBX programs on one
# generated 10,000-entry database (attachments, history, AES-KDF at 5000 rounds):
#   open:  keyloft-cli export --json   vs  keepassxc-cli export -f xml
#   edit:  keyloft-cli edit            vs  pykeepass (one process)  vs  keepassxc-cli edit
# Prints the median wall time and peak memory of each over RUNS runs (default 5).
# Needs a release build (scripts/build release), keepassxc-cli and /usr/bin/python3 with pykeepass.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
build=${BUILD:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=bench

echo "$password" | "$build/bench/kdbx-generate" "$work/db.kdbx" 10000 5000
ls -l "$work/db.kdbx" | awk '{print "database file: " $5 " bytes"}'
echo "$password" | "$build/keyloft-cli" export "$work/db.kdbx" --xml | wc -c | awk '{print "decrypted XML: " $1 " bytes"}'

# measure NAME SETUP COMMAND...: runs the command RUNS times (SETUP before each run,
# untimed), then prints the median wall seconds and the median peak RSS.
measure() {
  local name=$1 setup=$2
  shift 2
  local times=() mems=()
  for _ in $(seq "$runs"); do
    eval "$setup"
    local out
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" <<<"$password"$'\n'"$password" >/dev/null 2>&1
    out=$(tail -n 1 "$work/time")
    times+=("${out% *}")
    mems+=("${out#* }")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  m=$(printf '%s\n' "${mems[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-34s median %6.2f s   peak %8d KiB\n' "$name" "$t" "$m"
  echo "$t" >"$work/result-$name"
}

ratio() { awk -v a="$(cat "$work/result-$1")" -v b="$(cat "$work/result-$2")" 'BEGIN {printf "  %s / %s = %.1fx\n", "'"$2"'", "'"$1"'", b / a}'; }

echo "== open (decrypt, parse, export everything)"
measure keyloft-export-json : "$build/keyloft-cli" export "$work/db.kdbx" --json
if command -v keepassxc-cli >/dev/null; then
  measure keepassxc-export-xml : keepassxc-cli export -q -f xml "$work/db.kdbx"
  ratio keyloft-export-json keepassxc-export-xml
fi

echo "== one edit (open, change one entry, save)"
cp "$work/db.kdbx" "$work/edit.kdbx"
measure keyloft-edit "cp $work/db.kdbx $work/edit.kdbx" \
  "$build/keyloft-cli" edit "$work/edit.kdbx" "Group 7/Account 1400" --username changed
if /usr/bin/python3 -c 'import pykeepass' 2>/dev/null; then
  cat >"$work/edit.py" <<'PY'
import sys
from pykeepass import PyKeePass
password = sys.stdin.readline().rstrip("\n")
kp = PyKeePass(sys.argv[1], password=password)
entry = kp.find_entries(title="Account 1400", first=True)
entry.username = "changed"
kp.save()
PY
  measure pykeepass-edit "cp $work/db.kdbx $work/edit.kdbx" /usr/bin/python3 "$work/edit.py" "$work/edit.kdbx"
  ratio keyloft-edit pykeepass-edit
fi
if command -v keepassxc-cli >/dev/null; then
  measure keepassxc-edit "cp $work/db.kdbx $work/edit.kdbx" \
    keepassxc-cli edit -q -u changed "$work/edit.kdbx" "Group 7/Account 1400"
  ratio keyloft-edit keepassxc-edit
fi
