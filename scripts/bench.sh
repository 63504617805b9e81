#!/usr/bin/env bash
# Benchmarks of the header-pin level operations (pin_high, pin_low, is_high)
# and of their Java natives, on the simulated board in memory mode:
#   - time per call (Google Benchmark medians) beside the bare register
#     access and an empty function in another shared library;
#   - instructions per call (callgrind, two loop lengths, exact difference);
#   - system calls made by a loop of calls (strace; armhf: qemu-arm -strace);
#   - register accesses of one call (device mode trace);
#   - GOT loads in the library's code of the three functions (objdump);
#   - NativeGpio.digitalWrite/digitalRead against empty static natives;
#   - NativeSerial.serialWriteBuffer/serialReadBuffer through a pty pair
#     against a plain write/read of the same chunks (MB/s);
#   - NativeMmap.getIntValueAt/setIntValueAt against empty static natives,
#     and the NativeEpoll wake-up (stopWait to the return of
#     waitForInterrupt) against a plain C pipe-and-epoll wake-up, and a
#     ping-pong of stopWait/waitForInterrupt between two threads against
#     the same ping-pong in C over two persistent pipes and epoll sets.
# Host (x86-64) figures are the ones to hold against the targets; armhf runs
# under qemu-arm and is printed for information. Full output of every step:
# build/bench-<abi>/logs/. LARKSPUR_BENCH_ARMHF=0 skips armhf.
# Run after `make build` (build/host and build/armhf hold the shipped
# libraries and the simulator's preload library used by the JVMs).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
jobs=${JOBS:-8}
want_armhf=${LARKSPUR_BENCH_ARMHF:-1}
jdk_host=$LARKSPUR_JDK_HOME
jdk_armhf=$LARKSPUR_ARMHF_JDK_HOME
qemu=$LARKSPUR_QEMU_ARM
short=1000
long=1001000   # callgrind and strace runs differ by 10^6 calls

die() { echo "bench: $*" >&2; exit 1; }

# ---- building ----------------------------------------------------------------

build_bench() {  # abi
  local abi=$1 dir=build/bench-$1 log=build/bench-$1/logs/build.log
  mkdir -p "$dir/logs"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    scripts/configure.sh "bench-$abi" >"$log" 2>&1 || { cat "$log" >&2; die "configuring $dir failed"; }
  fi
  make --no-print-directory -s -C "$dir" -j"$jobs" >>"$log" 2>&1 || { tail -40 "$log" >&2; die "building $dir failed"; }
}

# The bench classes, compiled against the declarations jar (or, without it,
# straight from the sources of the native classes and SimBoard).
java_classes=build/bench-host/java-classes
java_cp=
build_java() {
  local log=build/bench-host/logs/java-build.log
  [ -x scripts/java-jar.sh ] && scripts/java-jar.sh >"$log" 2>&1 || true
  rm -rf "$java_classes"
  mkdir -p "$java_classes"
  if [ -f build/java/larkspur.jar ] && [ -f build/java/larkspur-sim.jar ]; then
    java_cp=$root/$java_classes:$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar
    "$jdk_host/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 \
      -cp "build/java/larkspur.jar:build/java/larkspur-sim.jar" -d "$java_classes" bench/java/*.java >>"$log" 2>&1
  else
    java_cp=$root/$java_classes
    "$jdk_host/bin/javac" --release 17 -encoding UTF-8 -sourcepath java:sim/api/java \
      -d "$java_classes" bench/java/*.java >>"$log" 2>&1
  fi || { cat "$log" >&2; die "compiling the Java bench failed"; }
}

# ---- measuring ---------------------------------------------------------------

# Google Benchmark medians into t[BM_x] (ns); none without the program.
declare -A t
native_times() {  # abi runner...
  local abi=$1; shift
  local exe=build/bench-$abi/bench/larkspur_native_bench out=build/bench-$abi/logs/native.csv name value
  t=()
  [ -x "$exe" ] || return 0
  "$@" "$exe" --benchmark_repetitions=5 --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$out" 2>"build/bench-$abi/logs/native.err" || die "$exe failed"
  while read -r name value; do
    t[$name]=$value
  done < <(sed -n 's/^"\(BM_[a-z_]*\)_median",[^,]*,\([^,]*\),.*/\1 \2/p' "$out")
}

# Instructions per call of one loop: exact, from two runs of different length.
instructions() {  # function
  local fn=$1 exe=build/bench-host/bench/larkspur_level_loop logs=build/bench-host/logs n totals=()
  for n in $short $long; do
    valgrind --tool=callgrind --toggle-collect="level_loop_$fn" \
      --callgrind-out-file="$logs/callgrind.$fn.$n" "$exe" "$fn" "$n" >"$logs/callgrind.$fn.$n.log" 2>&1 \
      || die "callgrind run of $fn failed (see $logs/callgrind.$fn.$n.log)"
    totals+=("$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$logs/callgrind.$fn.$n")")
  done
  awk -v a="${totals[0]}" -v b="${totals[1]}" -v n=$((long - short)) \
    'BEGIN { d = (b - a) / n; if (d == int(d)) printf "%d", d; else printf "%.2f", d }'
}

# System calls made by 10^6 calls: the difference between two runs.
syscalls_host() {  # function
  local fn=$1 exe=build/bench-host/bench/larkspur_level_loop logs=build/bench-host/logs n counts=()
  for n in $short $long; do
    strace -f -c -o "$logs/strace.$fn.$n" "$exe" "$fn" "$n" || die "strace run of $fn failed"
    counts+=("$(awk '$NF == "total" { print $4 }' "$logs/strace.$fn.$n")")
  done
  echo $((counts[1] - counts[0]))
}

# The same for the armhf guest, from qemu-arm's log of the guest's calls.
syscalls_armhf() {  # function
  local fn=$1 exe=build/bench-armhf/bench/larkspur_level_loop logs=build/bench-armhf/logs n counts=()
  for n in $short $long; do
    "$qemu" -strace "$exe" "$fn" "$n" 2>"$logs/strace.$fn.$n" >/dev/null || die "qemu-arm -strace run of $fn failed"
    counts+=("$(grep -c '^[0-9]* ' "$logs/strace.$fn.$n")")
  done
  echo $((counts[1] - counts[0]))
}

# "W32 GPIO1_SETDATAOUT" style summary of the accesses one call made, from
# the driver's device-mode trace lines "pin_high 1 W32 GPIO1_SETDATAOUT 0x1000".
declare -A accesses
read_traces() {  # abi runner...
  local abi=$1; shift
  local name count rest out=build/bench-$abi/logs/trace.txt
  accesses=()
  "$@" "build/bench-$abi/bench/larkspur_level_loop" --trace >"$out" || die "device-mode trace ($abi) failed"
  while read -r name count rest; do
    # keep the kind and register of each access, drop the values
    accesses[$name]="$count ($(sed 's/ 0x[0-9a-f]*//g; s/;/, /g' <<<"$rest"))"
  done <"$out"
}

# Address range [lo, hi) of the GOT sections of a library, "lo hi" lines.
got_ranges() {  # readelf lib
  "$1" -SW "$2" | sed -n 's/.*\] \(\.got[.a-z]*\) *PROGBITS *\([0-9a-f]*\) [0-9a-f]* \([0-9a-f]*\).*/\2 \3/p' |
    while read -r addr size; do echo "$((16#$addr)) $((16#$addr + 16#$size))"; done
}

in_got() {  # address ranges...
  local a=$1 lo hi; shift
  while read -r lo hi; do
    [ -n "$lo" ] && [ "$a" -ge "$lo" ] && [ "$a" -lt "$hi" ] && return 0
  done <<<"$*"
  return 1
}

# Every address a function's code forms PC-relatively (x86-64: the target of
# a RIP-relative operand; ARM: a literal-pool word plus the PC it is added
# to). A GOT load forms the address of a GOT slot (or of the GOT itself).
pc_relative_targets() {  # arch objdump lib function
  local arch=$1 objdump=$2 lib=$3 fn=$4
  if [ "$arch" = x86_64 ]; then
    "$objdump" -d --no-show-raw-insn --disassemble="$fn" "$lib" | sed -n 's/.*(%rip).*# *\([0-9a-f]*\).*/\1/p' |
      while read -r t; do echo $((16#$t)); done
    return
  fi
  local -A word reg_lit
  local dis addr enc rest r
  dis=$("$objdump" -d --disassemble="$fn" "$lib")
  while read -r addr enc rest; do
    [[ $rest =~ ^\.word[[:space:]]+0x([0-9a-f]+) ]] && word[$((16#${addr%:}))]=$((16#${BASH_REMATCH[1]}))
  done <<<"$dis"
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*([0-9a-f]+):[[:space:]]+([0-9a-f]+)[[:space:]]?([0-9a-f]*)[[:space:]]+(.*)$ ]]; then
      addr=$((16#${BASH_REMATCH[1]}))
      enc=${BASH_REMATCH[2]}${BASH_REMATCH[3]}
      rest=${BASH_REMATCH[4]}
      if [[ $rest =~ ^ldr(\.w)?[[:space:]]+(r[0-9]+),[[:space:]]*\[pc,.*@[[:space:]]*\(?([0-9a-f]+) ]]; then
        reg_lit[${BASH_REMATCH[2]}]=$((16#${BASH_REMATCH[3]}))
        continue
      fi
      # add rD, pc (Thumb) / add rD, pc, rS / add rD, rS, pc: r is the register holding the literal
      r=
      if [[ $rest =~ ^add(\.w)?[[:space:]]+(r[0-9]+),[[:space:]]*pc$ ]]; then
        r=${BASH_REMATCH[2]}
      elif [[ $rest =~ ^add(\.w)?[[:space:]]+r[0-9]+,[[:space:]]*pc,[[:space:]]*(r[0-9]+)$ ]] ||
           [[ $rest =~ ^add(\.w)?[[:space:]]+r[0-9]+,[[:space:]]*(r[0-9]+),[[:space:]]*pc$ ]]; then
        r=${BASH_REMATCH[2]}
      fi
      if [ -n "$r" ]; then
        # PC reads as the instruction's address + 4 in Thumb, + 8 in ARM state
        local pc=$((addr + 4))
        [ ${#enc} -eq 8 ] && [[ ! $enc =~ ^(e[89a-f]|f) ]] && pc=$((addr + 8))
        [ -n "${reg_lit[$r]:-}" ] && echo $(( (word[${reg_lit[$r]}] + pc) & 0xffffffff ))
      fi
    fi
  done <<<"$dis"
}

got_check() {  # arch objdump readelf lib
  local arch=$1 objdump=$2 readelf=$3 lib=$4 fn t bad=() ranges
  ranges=$(got_ranges "$readelf" "$lib")
  for fn in pin_high pin_low is_high; do
    while read -r t; do
      if [ -n "$t" ] && in_got "$t" "$ranges"; then
        bad+=("$fn")
        break
      fi
    done < <(pc_relative_targets "$arch" "$objdump" "$lib" "$fn")
  done
  if [ ${#bad[@]} -eq 0 ]; then
    echo "no GOT load in pin_high, pin_low, is_high ($lib)"
  else
    echo "GOT load in: ${bad[*]} ($lib)"
  fi
}

# Instructions on a function's straight path: from its entry to its first
# return (the valid-pin path of the level operations), counted statically.
straight_path() {  # objdump lib function
  "$1" -d --disassemble="$3" "$2" |
    awk '/^ *[0-9a-f]+:\t/ { n++; if ($0 ~ /\t(ret|bx\tlr)/) { print n; exit } }'
}

# ---- reporting ---------------------------------------------------------------

ns() { [ -n "${t[$1]:-}" ] && printf '%.2f ns' "${t[$1]}" || printf 'n/a'; }

run_java() {  # abi class "arguments" java-launcher...
  local abi=$1 class=$2 args=$3; shift 3
  local log=build/bench-$abi/logs/java-$class.log
  # shellcheck disable=SC2086 # the arguments are numbers, split on purpose
  "$@" -cp "$java_cp" -Djava.library.path="$root/build/$abi:$root/build/bench-$abi/bench" \
    -Dlarkspur.sim.library="$root/build/$abi/sim/liblarkspur-sim.so" \
    "io.brackenfold.larkspur.bench.$class" $args >"$log" 2>&1 ||
    { cat "$log" >&2; die "Java bench $class ($abi) failed"; }
  grep -v '^iolib_' "$log" | sed 's/^/  /'
}

# The serial buffer natives against a plain write/read through a pty pair.
run_serial() {  # abi chunks rounds java-launcher...
  local abi=$1 chunks=$2 rounds=$3; shift 3
  "$@" -cp "$java_cp" -Djava.library.path="$root/build/$abi:$root/build/bench-$abi/bench" \
    -Dlarkspur.sim.library="$root/build/$abi/sim/liblarkspur-sim.so" \
    io.brackenfold.larkspur.bench.SerialBench "$chunks" "$rounds" >"build/bench-$abi/logs/serial.log" 2>&1 ||
    { cat "build/bench-$abi/logs/serial.log" >&2; die "serial bench ($abi) failed"; }
  sed 's/^/  /' "build/bench-$abi/logs/serial.log"
}

for lib in build/host/liblarkspur.so build/host/sim/liblarkspur-sim.so; do
  [ -f "$lib" ] || die "$lib is missing: run make build first"
done
if [ "$want_armhf" = 1 ]; then
  for lib in build/armhf/liblarkspur.so build/armhf/sim/liblarkspur-sim.so; do
    [ -f "$lib" ] || die "$lib is missing: run make build first (or LARKSPUR_BENCH_ARMHF=0)"
  done
fi

build_bench host
[ "$want_armhf" = 1 ] && build_bench armhf
build_java

echo "Header-pin level operations on the simulated board, memory mode."
echo "Targets (host): one register access, no system call, at most +15 instructions"
echo "over an empty function in another shared library; Java natives <= 1.25x empty;"
echo "NativeEpoll wake-up <= 2x a plain C pipe-and-epoll wake-up; NativeEpoll ping-pong <= 1.5x the C one."
echo
echo "host x86-64 (Google Benchmark medians; callgrind; strace)"
native_times host
read_traces host
h=build/bench-host/bench
empty=$(instructions empty)
empty_read=$(instructions empty_read)
for fn in pin_high pin_low is_high; do
  if [ "$fn" = is_high ]; then bare=bare_load base=empty_read base_n=$empty_read; else bare=bare_store base=empty base_n=$empty; fi
  n=$(instructions "$fn")
  calls=$(syscalls_host "$fn")
  printf '  %-9s %-9s (bare %s %s, empty fn %s)  %s instr (%+d vs empty)  %s syscalls  accesses: %s\n' \
    "$fn" "$(ns "BM_$fn")" "${bare#bare_}" "$(ns "BM_$bare")" "$(ns "BM_$base")" "$n" \
    "$(awk -v a="$n" -v b="$base_n" 'BEGIN { printf "%d", a - b }')" "$calls" "${accesses[$fn]}"
done
bare_store=$(instructions bare_store)
printf '  empty fn: %s instr per call (void), %s (int); bare store %s instr\n' "$empty" "$empty_read" "$bare_store"
echo "  $(got_check x86_64 objdump readelf build/host/liblarkspur.so)"
echo
echo "host Java ($jdk_host, one JVM)"
host_java=(env LD_PRELOAD="$root/build/host/sim/liblarkspur-sim.so" LARKSPUR_SIM_MODE=memory "$jdk_host/bin/java")
run_java host GpioBench "2000000 15" "${host_java[@]}"
echo "host Java: NativeMmap int accessors, the NativeEpoll wake-up and ping-pong ($jdk_host, one JVM)"
run_java host MmapWakeBench "2000000 15 500 20000" "${host_java[@]}"

if [ "$want_armhf" = 1 ]; then
  echo
  echo "armhf under qemu-arm, for information (Google Benchmark medians; static path; qemu-arm -strace)"
  native_times armhf "$qemu"
  read_traces armhf "$qemu"
  od=${LARKSPUR_CROSS}objdump
  empty_path=$(straight_path $od build/bench-armhf/bench/libbenchempty.so bench_empty)
  empty_read_path=$(straight_path $od build/bench-armhf/bench/libbenchempty.so bench_empty_read)
  for fn in pin_high pin_low is_high; do
    if [ "$fn" = is_high ]; then bare=bare_load base=empty_read base_n=$empty_read_path
    else bare=bare_store base=empty base_n=$empty_path; fi
    n=$(straight_path $od build/armhf/liblarkspur.so "$fn")
    calls=$(syscalls_armhf "$fn")
    printf '  %-9s %-9s (bare %s %s, empty fn %s)  %s instr on its path (%+d vs empty)  %s syscalls  accesses: %s\n' \
      "$fn" "$(ns "BM_$fn")" "${bare#bare_}" "$(ns "BM_$bare")" "$(ns "BM_$base")" "$n" $((n - base_n)) \
      "$calls" "${accesses[$fn]}"
  done
  echo "  $(got_check arm $od ${LARKSPUR_CROSS}readelf build/armhf/liblarkspur.so)"
  echo
  echo "armhf Java under qemu-arm ($jdk_armhf)"
  armhf_java=("$qemu" -E LD_PRELOAD="$root/build/armhf/sim/liblarkspur-sim.so" -E LARKSPUR_SIM_MODE=memory
              "$jdk_armhf/bin/java")
  run_java armhf GpioBench "300000 15" "${armhf_java[@]}"
  echo "armhf Java under qemu-arm: NativeMmap int accessors, the NativeEpoll wake-up and ping-pong"
  run_java armhf MmapWakeBench "300000 9 200 2000" "${armhf_java[@]}"
fi
echo
echo "Serial through a pseudo-terminal pair, 1 KiB chunks: NativeSerial.serialWriteBuffer and"
echo "serialReadBuffer beside a plain write/read from a native of the same shape, in turns in"
echo "one JVM, each call timed alone (one system call). Target (host): within 5 % of the plain call."
echo "host Java ($jdk_host)"
run_serial host 3000 15 env LD_PRELOAD="$root/build/host/sim/liblarkspur-sim.so" "$jdk_host/bin/java"
if [ "$want_armhf" = 1 ]; then
  echo "armhf Java under qemu-arm, for information"
  run_serial armhf 1000 9 "$qemu" -E LD_PRELOAD="$root/build/armhf/sim/liblarkspur-sim.so" "$jdk_armhf/bin/java"
fi

# ---- ADC sampler ---------------------------------------------------------------

# Instructions per stored sample of a polling run: two runs of different
# length under callgrind, the run alone collected.
adc_instructions() {
  local exe=build/bench-host/bench/larkspur_adc_loop logs=build/bench-host/logs n totals=()
  for n in 10000 110000; do
    valgrind --tool=callgrind --toggle-collect=adc_loop_run \
      --callgrind-out-file="$logs/callgrind.adc.$n" "$exe" "$n" >"$logs/callgrind.adc.$n.log" 2>&1 \
      || die "callgrind run of the ADC loop failed (see $logs/callgrind.adc.$n.log)"
    totals+=("$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$logs/callgrind.adc.$n")")
  done
  awk -v a="${totals[0]}" -v b="${totals[1]}" 'BEGIN { printf "%.2f", (b - a) / (2 * 100000) }'
}

echo
echo "ADC sampler: a polling run on preset FIFOs (memory mode; 64 words per drain, two channels)."
echo "Target (host): at most 30 instructions per stored sample."
echo "  host x86-64: $(adc_instructions) instructions per stored sample (callgrind)"

# ---- PWM setting ---------------------------------------------------------------

# A whole TARNA_PWMSS_Setting (its two console lines to /dev/null) beside the
# solver's arithmetic alone and with the six register stores; medians.
pwm_times() {  # abi runner...
  local abi=$1; shift
  local exe=build/bench-$abi/bench/larkspur_pwm_bench out=build/bench-$abi/logs/pwm.csv name value
  [ -x "$exe" ] || { echo "  larkspur_pwm_bench not built for $abi"; return 0; }
  "$@" "$exe" --benchmark_repetitions=5 --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$out" 2>"build/bench-$abi/logs/pwm.err" || die "$exe failed"
  while read -r name value; do
    case $name in
      BM_pwm_setting) what="whole setting (prints 2 lines)" ;;
      BM_pwm_solve) what="arithmetic only" ;;
      BM_pwm_solve_and_store) what="arithmetic + 6 register stores" ;;
      *) what=$name ;;
    esac
    printf '  %-32s %10.1f ns\n' "$what" "$value"
  done < <(sed -n 's/^"\(BM_pwm_[a-z_]*\)_median",[^,]*,\([^,]*\),.*/\1 \2/p' "$out")
}

echo
echo "PWM: TARNA_PWMSS_Setting(0, 1000 Hz, 50 %, 25 %) on the simulated board, memory mode"
echo "host x86-64 (Google Benchmark medians)"
pwm_times host
if [ "$want_armhf" = 1 ]; then
  echo "armhf under qemu-arm, for information"
  pwm_times armhf "$qemu"
fi
echo
echo "SPI: spiTransfer beside the bare SPI_IOC_MESSAGE(1) ioctl on a simulated spidev node"
echo "(both end in the simulator: the added nanoseconds are the figure)"
build/bench-host/bench/larkspur_spi_bench >build/bench-host/logs/spi.log 2>&1 ||
  { cat build/bench-host/logs/spi.log >&2; die "SPI bench (host) failed"; }
sed 's/^/  host:  /' build/bench-host/logs/spi.log
if [ "$want_armhf" = 1 ]; then
  "$qemu" build/bench-armhf/bench/larkspur_spi_bench 100 1000 >build/bench-armhf/logs/spi.log 2>&1 ||
    { cat build/bench-armhf/logs/spi.log >&2; die "SPI bench (armhf) failed"; }
  sed 's/^/  armhf: /' build/bench-armhf/logs/spi.log
fi
echo
echo "larkspur-sim --serve: a device-mode loop of pin_high/pin_low on P8_12, 100000 pairs,"
echo "with and without the live page's publication (medians of 5 alternating runs; no page open)"
serve_toggle() {  # option...
  build/bench-host/larkspur-sim "$@" build/bench-host/bench/larkspur_serve_toggle 100000 2>&1 >/dev/null |
    grep -E '^[0-9.]+$'
}
if [ -x build/bench-host/sim/larkspur-sim-serve ]; then
  plain=() served=()
  for _ in 1 2 3 4 5; do
    plain+=("$(serve_toggle)") || die "the toggle loop failed"
    served+=("$(serve_toggle --serve)") || die "the toggle loop under --serve failed"
  done
  median5() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
  printf '  %-32s %10s us per store\n' "without --serve" "$(median5 "${plain[@]}")" \
    "with --serve" "$(median5 "${served[@]}")"
else
  echo "  larkspur-sim-serve not built (no cpp-httplib)"
fi
echo
if [ "$want_armhf" = 1 ]; then echo "logs: build/bench-host/logs/, build/bench-armhf/logs/"; else echo "logs: build/bench-host/logs/"; fi
