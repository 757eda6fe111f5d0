#!/usr/bin/env bash
# Side-by-side whole-process comparisons with the other KDBX programs on one
# generated 10,000-entry database (attachments, history, AES-KDF at 5000 rounds):
#   open:  keyloft-cli export --json   vs  keepassxc-cli export -f xml
#   edit:  keyloft-cli edit            vs  pykeepass (one process)  vs  keepassxc-cli edit
# Prints the median wall time, CPU time (user + system) and peak memory of each over
# RUNS runs (default 5). On a loaded machine the CPU times compare more fairly.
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
  local times=() cpus=() mems=()
  for _ in $(seq "$runs"); do
    eval "$setup"
    local out
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" <<<"$password"$'\n'"$password" >/dev/null 2>&1
    read -r wall user system mem < <(tail -n 1 "$work/time")
    times+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')")
    mems+=("$mem")
  done
  local t c m
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  t=$(median "${times[@]}")
  c=$(median "${cpus[@]}")
  m=$(median "${mems[@]}")
  printf '%-24s median %6.2f s wall  %6.2f s cpu   peak %8d KiB\n' "$name" "$t" "$c" "$m"
  echo "$t $c" >"$work/result-$name"
}

ratio()
{
  read -r wall1 cpu1 <"$work/result-$1"
  read -r wall2 cpu2 <"$work/result-$2"
  awk -v w1="$wall1" -v c1="$cpu1" -v w2="$wall2" -v c2="$cpu2" -v n1="$1" -v n2="$2" \
    'BEGIN {printf "  %s / %s = %.1fx wall, %.1fx cpu\n", n2, n1, w2 / w1, c2 / c1}'
}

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
