# tally.sh: counting for the test scripts, sourced after jvm-abi.sh.
#   tally LABEL            starts the count; finish prints "LABEL: N passed, M failed"
#   result NAME STATUS     one check: passed when STATUS is 0
#   console_count WORD LOG the JUnit console launcher's "[ N tests WORD ]" in LOG
#                          (successful, failed, aborted, started), or nothing
#   console_counts LOG RC  adds the JUnit console launcher's summary in LOG
#                          (a run without one, or RC not 0 with none failed: a failure)
#   finish                 the last line, and exits 0 only when nothing failed
tally() { tally_label=$1 passed=0 failed=0; }
result() {
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
console_count() { sed -n "s/^\[ *\([0-9]*\) tests $1 .*/\1/p" "$2" | tail -1; }
console_counts() {
  local ok bad
  ok=$(console_count successful "$1") bad=$(console_count failed "$1")
  if [ -z "$ok" ] || [ -z "$bad" ]; then ok=0 bad=1; fi
  [ "$2" -ne 0 ] && [ "$bad" -eq 0 ] && bad=1
  passed=$((passed + ok)) failed=$((failed + bad))
}
finish() {
  echo "$tally_label: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
