#!/usr/bin/env bash
# The shipped library needs libc only at run time.
set -euo pipefail
lib=$1
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.6) ;;
    *) echo "check-library: $lib needs $n (only libc is allowed)" >&2; exit 1 ;;
  esac
done
if readelf -Ws --dyn-syms "$lib" | grep -q ' JNI_OnLoad$'; then
  echo "check-library: $lib exports JNI_OnLoad" >&2; exit 1
fi
# Exactly the promised names are exported.
expected=$(grep -v '^#' "$(dirname "$0")/exports.txt" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "check-library: $lib exports differ from scripts/exports.txt:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2
  exit 1
fi
