#!/usr/bin/env bash
# docs-check.sh [FILE.md...]: runs the commands the documentation quotes, so
# that it cannot go stale. Default: README.md and docs/*.md.
#   ```sh        every line is a command (a line ending in \ goes on), run
#                from the top of the repository, which must exit 0
#   ```console   the lines starting with "$ " are commands; the others are
#                lines the command above them prints (each must be among its
#                output lines; "..." in one stands for any text)
#   ```c FILE    (any language, then a path) the block shows FILE, or lines
#                of it: FILE must hold them, in a row, byte for byte
# Each page's links to files of the repository, and to headings of pages,
# must lead somewhere: one check per page.
# A command whose comment holds "(root: REASON)", "(board: REASON)" or
# "(skip: REASON)" is not run: it needs root, a BeagleBone Black, or has the
# reason given; it is listed with that reason. The commands of one page run in one shell, in order
# (variables set by one are seen by the next); each starts from the top of
# the repository, with the host JDK's bin first in PATH and JUNIT naming
# JUnit's console launcher. Output of each page: build/docs-check/<page>.log.
# The last line is "docs: N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
export LC_ALL=C.UTF-8
out=$root/build/docs-check
mkdir -p "$out"
passed=0 failed=0 skipped=0
if [ $# -gt 0 ]; then pages=("$@"); else pages=(README.md docs/*.md); fi

# blocks PAGE: one record per command or shown file, tab-separated:
#   run LINE COMMAND | skip LINE REASON COMMAND | file LINE PATH FIRST LAST |
#   expect LINE TEXT (a line the last command prints)
blocks() {
  awk -v OFS='\t' '
    function flush() { if (cmd != "") { emit(cmd, start) } cmd = "" }
    function emit(c, n,   r) {
      if (c ~ /#.*\((root|board|skip): [^)]*\)/ && match(c, /\((root|board|skip): [^)]*\)/)) {
        r = substr(c, RSTART + 1, RLENGTH - 2)
        print "skip", n, r, c; last = "skip"
      } else { print "run", n, c; last = "run" }
    }
    /^```/ {
      if (kind == "") {
        info = substr($0, 4); split(info, w, /[ \t]+/)
        if (w[2] != "") { kind = "file"; path = w[2]; first = NR + 1 }
        else if (w[1] == "sh") kind = "sh"
        else if (w[1] == "console") kind = "console"
        else kind = "other"
        last = ""; next
      }
      if ($0 == "```") {
        if (kind == "sh" || kind == "console") flush()
        if (kind == "file") print "file", first - 1, path, first, NR - 1
        kind = ""; next
      }
    }
    kind == "sh" || kind == "console" {
      line = $0
      if (cmd == "") {
        if (kind == "console" && line !~ /^\$ /) {
          if (last == "run" && line != "") print "expect", NR, line
          next
        }
        if (kind == "console") line = substr(line, 3)
        if (line ~ /^[ \t]*(#|$)/) next
        start = NR
      }
      # The lines of a command joined by \001: one record per command.
      if (line ~ /\\$/) { cmd = cmd line "\001"; next }
      cmd = cmd line; flush()
    }' "$1"
}

# anchors PAGE: the anchors of its headings, as the page's renderer makes
# them (lower case, punctuation dropped, spaces as "-").
anchors() {
  sed -n 's/^#\{1,6\} \(.*\)/\1/p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# links PAGE: a line per link that leads nowhere.
links() {
  local page=$1 dir target path anchor
  dir=$(dirname "$page")
  grep -o '](\([^)# ]*\)\(#[^) ]*\)\{0,1\})' "$page" | sed 's/^](//; s/)$//' | while read -r target; do
    case "$target" in http://*|https://*|mailto:*) continue ;; esac
    path=${target%%#*} anchor=
    [ "$path" != "$target" ] && anchor=${target#*#}
    if [ -z "$path" ]; then path=$page; else path=$dir/$path; fi
    if [ ! -e "$path" ]; then echo "$target: no such file"; continue; fi
    if [ -n "$anchor" ] && ! anchors "$path" | grep -qxF "$anchor"; then echo "$target: no such heading"; fi
  done
}

for page in "${pages[@]}"; do
  name=$(basename "$page" .md)
  bad=$(links "$page")
  if [ -z "$bad" ]; then
    echo "ok   $page: its links lead somewhere"; passed=$((passed + 1))
  else
    echo "FAIL $page: links that lead nowhere:"; echo "$bad" | sed 's/^/     /'; failed=$((failed + 1))
  fi
  log=$out/$name.log script=$out/$name.sh
  : >"$log"
  {
    echo 'export PATH="$LARKSPUR_JDK_HOME/bin:$PATH" JUNIT="$LARKSPUR_JUNIT_JAR"'
    echo "cd '$root'"
  } >"$script"
  declare -a what=() expects=()
  n=0
  while IFS=$'\t' read -r kind line a b c; do
    case "$kind" in
      file)
        shown=$(sed -n "${b},${c}p" "$page")
        if [ -f "$a" ] && [[ $'\n'"$(cat "$a")"$'\n' == *$'\n'"$shown"$'\n'* ]]; then
          echo "ok   $page:$line shows $a"; passed=$((passed + 1))
        else
          echo "FAIL $page:$line shows lines of $a that it does not hold (or it is missing):"
          diff <(echo "$shown") "$a" | head -20 | sed 's/^/     /'
          failed=$((failed + 1))
        fi ;;
      expect)
        expects[n]+="$a"$'\n' ;;
      skip)
        b=${b//$'\001'/$'\n'}; echo "skip $page:$line ${b%%$'\n'*}"; skipped=$((skipped + 1)) ;;
      run)
        n=$((n + 1))
        a=${a//$'\001'/$'\n'}
        what[n]="$page:$line ${a%%$'\n'*}"
        # The command in a block of its own, its output kept apart: its
        # status, then back to the top.
        printf 'printf "\\n$ %%s\\n" %q >>%q\n{\n%s\n} >%q 2>&1 </dev/null\necho "%d $?" >>%q\ncat %q >>%q\ncd %q\n' \
          "$a" "$log" "$a" "$out/$name.$n.out" "$n" "$out/$name.rc" "$out/$name.$n.out" "$log" "$root" >>"$script" ;;
    esac
  done < <(blocks "$page")
  [ "$n" -eq 0 ] && continue
  rm -f "$out/$name.rc" "$out/$name".*.out
  timeout -k 10 900 bash "$script" >>"$log" 2>&1
  declare -A rc=()
  while read -r i s; do rc[$i]=$s; done < <(cat "$out/$name.rc" 2>/dev/null)
  for i in $(seq 1 "$n"); do
    lacks=
    while IFS= read -r e; do
      [ -n "$e" ] || continue
      # The line as a pattern: glob characters taken as they are, "..." as any text.
      p=${e//\\/\\\\}; p=${p//\*/\\*}; p=${p//\?/\\?}; p=${p//\[/\\[}; p=${p//.../*}
      found=0
      while IFS= read -r l; do
        # shellcheck disable=SC2053
        [[ $l == $p ]] && { found=1; break; }
      done <"$out/$name.$i.out"
      [ "$found" -eq 1 ] || { lacks=$e; break; }
    done <<<"${expects[i]:-}"
    if [ "${rc[$i]:-none}" = 0 ] && [ -z "$lacks" ]; then
      echo "ok   ${what[i]}"; passed=$((passed + 1))
    else
      if [ -n "$lacks" ]; then
        echo "FAIL ${what[i]} (it did not print: $lacks); see build/docs-check/$name.log"
      else
        echo "FAIL ${what[i]} (exit ${rc[$i]:-none: the page ran out of time or stopped}); see build/docs-check/$name.log"
      fi
      # The end of what it printed, so that a CI log shows why.
      tail -n 15 "$out/$name.$i.out" 2>/dev/null | sed 's/^/     | /'
      failed=$((failed + 1))
    fi
  done
  unset rc what expects
done
[ "$skipped" -gt 0 ] && echo "docs: $skipped commands not run here (root, a board, or the reason given)"
echo "docs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
