#!/usr/bin/env bash
# --version and --help of both programs: the project's version, the options the tray program
# takes, and all of it without a display (the tray program is made to ask for X11, which would
# abort if it opened a display first).
# Usage: program_info_test.sh KEYLOFT KEYLOFT_CLI VERSION
set -uo pipefail
keyloft=$1 cli=$2 version=$3
failures=0
# The texts looked for are the English ones, whatever language the machine's user has.
export LANGUAGE=en

# name | expected exit code | expected output: an extended regular expression over all of it, with
# the line breaks read as spaces | command...
check() {
  local name=$1 code=$2 pattern=$3
  shift 3
  local out status
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$code" ] || ! grep -Eq -- "$pattern" <<<"${out//$'\n'/ }"; then
    printf 'FAIL %s: exit %s (wanted %s), output:\n%s\n' "$name" "$status" "$code" "$out"
    failures=$((failures + 1))
  fi
}

v=${version//./\\.}
check "keyloft --version" 0 "^keyloft $v$" "$keyloft" --version
check "keyloft -v" 0 "^keyloft $v$" "$keyloft" -v
check "keyloft --help" 0 "^Usage: \S*keyloft \[options\] \[FILE\] .*-h, --help .*-v, --version .*FILE +A database to open" \
  "$keyloft" --help
check "keyloft --help in German" 0 "Aufruf: .*DATEI +Eine zu öffnende Datenbank" env LANGUAGE=de "$keyloft" --help
check "keyloft FILE --help" 0 "^Usage: \S*keyloft " "$keyloft" vault.kdbx --help
check "keyloft --help with an unknown option" 2 "keyloft: Unknown option 'bogus'" "$keyloft" --help --bogus
check "keyloft-cli --version" 0 "^keyloft-cli $v$" "$cli" --version

exit $((failures > 0))
