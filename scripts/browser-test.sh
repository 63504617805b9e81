#!/usr/bin/env bash
# browser-test.sh: the live page of larkspur-sim --serve in headless Chromium
# (Debian's chromium-headless-shell or chromium), driven by the pinned
# puppeteer-core of tests/browser. Builds LiveProbe, the Java program it
# watches; saves the page's screenshot as build/browser/serve.png (copy it
# to docs/serve.png to refresh the picture in docs/06-live-page.md). The whole run is
# bounded: each step has its own time-out inside, and the run one of 150 s.
# Last line: "browser: N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/jvm-abi.sh" host
fail() { echo "browser-test: $*"; echo "browser: 0 passed, 1 failed"; exit 1; }

chromium=
for c in /usr/bin/chromium-headless-shell /usr/bin/chromium; do
  [ -x "$c" ] && { chromium=$c; break; }
done
[ -n "$chromium" ] || fail "no headless Chromium (scripts/install-deps.sh installs chromium-headless-shell)"
[ -d tests/browser/node_modules/puppeteer-core ] || fail "no puppeteer-core in tests/browser (scripts/install-deps.sh installs it)"
[ -x build/host/sim/larkspur-sim-serve ] || fail "build/host/sim/larkspur-sim-serve is not built"
scripts/java-jar.sh || fail "cannot build the jars"
mkdir -p build/java/browser build/browser
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -cp build/java/larkspur.jar:build/java/larkspur-sim.jar -d build/java/browser \
  tests/browser/LiveProbe.java || fail "cannot compile LiveProbe"
timeout -k 5 150 node tests/browser/serve-test.js "$root" "$chromium" "$root/build/browser/serve.png" "$java"
rc=$?
[ $rc -eq 124 ] && fail "the run did not end within 150 s"
exit $rc
