#!/bin/sh
# Writes liblarkspur0's symbols file from scripts/exports.txt: every
# exported name, functions and data objects (memh, gpio_addr, ADCTSC, the
# header tables, ...) alike, at the version that introduced it or last
# changed it incompatibly. A name listed in debian/symbols.versions takes the
# version given there: when a data object's type or layout changes, or a
# function's parameters or meaning, list it with the new version, so that
# programs built from then on depend on a library that has the change.
set -e
cd "$(dirname "$0")/.."
first=0.1.0
echo "liblarkspur.so.0 liblarkspur0 #MINVER#"
echo "* Build-Depends-Package: liblarkspur-dev"
# The first file (never empty: it starts with a comment) holds the changes.
awk -v first="$first" '
  NR == FNR { if ($1 !~ /^#/ && NF == 2) changed[$1] = $2; next }
  NF == 1 && $1 !~ /^#/ { printf " %s@Base %s\n", $1, ($1 in changed) ? changed[$1] : first }
' debian/symbols.versions scripts/exports.txt
