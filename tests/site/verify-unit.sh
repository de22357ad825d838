#!/bin/sh
# Checks the site program's systemd unit with systemd-analyze, which reports a bad unit by printing
# warnings (with exit status 0): any output fails. Skipped (77) where systemd-analyze is missing.
set -u
unit="$1"
program="$2"
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not found: skipped"; exit 77; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
# The unit names the installed program; check it against the one just built.
sed "s|/usr/bin/orvik-site|$program|" "$unit" > "$dir/orvik-site.service" || exit 1
out=$(systemd-analyze verify "$dir/orvik-site.service" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "orvik-site.service verified"
