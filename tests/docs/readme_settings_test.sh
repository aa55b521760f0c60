#!/usr/bin/env bash
# The README's table of settings from the environment states what the program reads today: every
# LUMO482_ variable it lists is read somewhere in the sources, and every one the sources read is
# listed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
readme="$root/README.md"

# The table: the lines between the settings heading and the next heading.
documented=$(awk '/^## Settings from the environment/ {on = 1; next} /^## / {on = 0} on' "$readme" |
  grep -o '^| `LUMO482_[A-Z0-9_]*`' | grep -o 'LUMO482_[A-Z0-9_]*' | sort -u)
read_by_program=$(grep -rhoE 'getenv\("LUMO482_[A-Z0-9_]+"\)' "$root/src" "$root/tools" |
  grep -o 'LUMO482_[A-Z0-9_]*' | sort -u)

status=0
for name in $documented; do
  if ! grep -qx "$name" <<<"$read_by_program"; then
    echo "README lists $name, which nothing reads" >&2
    status=1
  fi
done
for name in $read_by_program; do
  if ! grep -qx "$name" <<<"$documented"; then
    echo "the program reads $name, which the README does not list" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "readme settings: every listed variable is read, every read one listed"
exit "$status"
