#!/usr/bin/env bash
# The bash completion of keyloft-cli, run as bash runs it: the words typed so far and what is offered.
# Usage: completion_test.sh COMPLETION-SCRIPT
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir Folder
touch vault.kdbx other.kdbx notes.txt key.keyx

failures=0
# The command line typed (the last word is being completed; a trailing space starts a new one)
# and the sorted offers.
check() {
  local line=$1 wanted=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _keyloft_cli 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" != "$wanted" ]; then
    printf 'FAIL "%s": offered "%s", wanted "%s"\n' "$line" "$got" "$wanted"
    failures=$((failures + 1))
  fi
}

check "keyloft-cli " "--help --version add create edit export generate help info ls mkdir passwd rename-group rm rmdir show"
check "keyloft-cli re" "rename-group"
check "keyloft-cli ls " "Folder other.kdbx vault.kdbx"
check "keyloft-cli ls v" "vault.kdbx"
check "keyloft-cli ls vault.kdbx " ""
check "keyloft-cli ls --key-file key.keyx " "Folder other.kdbx vault.kdbx"
check "keyloft-cli show --key-file k" "key.keyx"
check "keyloft-cli ls vault.kdbx --" "--key-file --no-password --recursive"
check "keyloft-cli info vault.kdbx --" ""
check "keyloft-cli create new.kdbx --cipher " "aes256 chacha20"
check "keyloft-cli create new.kdbx --kdf argon2" "argon2d argon2id"
check "keyloft-cli create new.kdbx --name " ""
check "keyloft-cli passwd vault.kdbx --new" "--new-key-file"
check "keyloft-cli edit vault.kdbx Mail --m" "--move-to"
check "keyloft-cli add --title Mail " "Folder other.kdbx vault.kdbx"
check "keyloft-cli frobnicate " ""

exit $((failures > 0))
