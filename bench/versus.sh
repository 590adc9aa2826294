#!/usr/bin/env bash
# Compares kelvar with as31 on one absolute program written in each tool's dialect.
#
#     bench/versus.sh [rounds]
#
# Builds kelvar in release mode in build-bench/ with its profile (KELVAR_PGO, as the package
# is built), installs as31 with
# apt-get when it is missing, writes the twin program of KELVAR_BENCH_LINES lines (default
# 29902, seed KELVAR_BENCH_SEED, default 1) with bench/twin.cpp, and checks that both tools
# assemble it to the same bytes (kelvar's object module through kelvar-dump --ihex against
# as31's HEX file). Then it reports:
#  - the instructions of one run of each (callgrind; kelvar with listing and object, as31 -l)
#    and their ratio;
#  - the time ratio kelvar/as31 over <rounds> rounds (default 31), both pinned to one CPU
#    and run alternately, one timed run each per round after a warm-up: median, minimum
#    and maximum of the ratios of a round;
#  - kelvar's time per line for relocatable programs of 10k and 1M lines (bench/gen.cpp,
#    listing on, NOOBJECT; minimum of 5 runs) and its peak memory at 1M lines.
# KELVAR_BENCH_CPU picks the CPU (default the last one); KELVAR_BENCH_BUILD the build folder;
# KELVAR_BENCH_CMAKE_ARGS adds configuration options; KELVAR_BENCH_SCALE=0 leaves out the
# 10k/1M series.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVAR_BENCH_BUILD:-$root/build-bench}
rounds=${1:-31}
case $rounds in '' | *[!0-9]* | 0) echo "usage: $0 [rounds]" >&2; exit 2 ;; esac
lines=${KELVAR_BENCH_LINES:-29902}
seed=${KELVAR_BENCH_SEED:-1}
cpu=${KELVAR_BENCH_CPU:-$(($(nproc) - 1))}

if ! command -v as31 >/dev/null; then
    echo "installing as31"
    if [ "$(id -u)" = 0 ]; then apt-get install -y as31 >/dev/null; else sudo apt-get install -y as31 >/dev/null; fi
fi
command -v valgrind >/dev/null || { echo "$0: valgrind (callgrind) is needed" >&2; exit 1; }
as31=$(command -v as31)

echo "building kelvar (release) in $build"
mkdir -p "$build"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVAR_TESTS=OFF \
    -DKELVAR_GENERATE_SFR=OFF -DKELVAR_PGO=ON ${KELVAR_BENCH_CMAKE_ARGS:-} >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target kelvar kelvar-dump >"$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log"; exit 1; }
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-twin" "$root/bench/twin.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-gen" "$root/bench/gen.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-measure" "$root/bench/measure.cpp"

work=$build/versus
rm -rf "$work"
mkdir -p "$work/kelvar" "$work/as31"
"$build/kelvar-bench-twin" "$lines" "$seed" "$work/kelvar/prog.src" "$work/as31/prog.asm"
export COPYRIGHT=MARVEN
(cd "$work/kelvar" && "$build/bin/kelvar" prog.src >/dev/null) ||
    { echo "$0: kelvar failed on the twin program" >&2; exit 1; }
(cd "$work/as31" && "$as31" -l prog.asm >/dev/null 2>&1) ||
    { echo "$0: as31 failed on the twin program" >&2; exit 1; }
"$build/bin/kelvar-dump" --ihex -o "$work/kelvar/prog.hex" "$work/kelvar/prog.obj"
"$build/kelvar-bench-twin" --same-bytes "$work/kelvar/prog.hex" "$work/as31/prog.hex" ||
    { echo "$0: the two programs do not assemble to the same bytes" >&2; exit 1; }

# Both run in the same small environment: as31's count moves by millions with the size of
# the environment.
clean_env=(env -i PATH=/usr/bin:/bin COPYRIGHT=MARVEN)
instructions() {  # directory, program and arguments
    local dir=$1
    shift
    (cd "$dir" && "${clean_env[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
}
ik=$(instructions "$work/kelvar" "$build/bin/kelvar" prog.src)
ia=$(instructions "$work/as31" "$as31" -l prog.asm)

echo
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs, $(uname -sr)"
echo "compiler: $(g++ --version | head -1); as31: $(dpkg-query -W -f='${Version}' as31 2>/dev/null || echo '?')"
echo "program: $lines lines, seed $seed, $(wc -c <"$work/kelvar/prog.src") bytes (kelvar's dialect)"
echo
awk -v k="$ik" -v a="$ia" 'BEGIN {
    printf "instructions: kelvar %d (%.1f M), as31 -l %d (%.1f M), kelvar/as31 %.3f\n",
        k, k / 1e6, a, a / 1e6, k / a }'

ratios=()
for ((i = 0; i < rounds; ++i)); do
    read -r tk _ _ sk < <("${clean_env[@]}" taskset -c "$cpu" "$build/kelvar-bench-measure" 1 "$work/kelvar" \
        "$build/bin/kelvar" prog.src)
    read -r ta _ _ sa < <("${clean_env[@]}" taskset -c "$cpu" "$build/kelvar-bench-measure" 1 "$work/as31" \
        "$as31" -l prog.asm)
    [ "$sk" = 0 ] && [ "$sa" = 0 ] || { echo "$0: a timed run failed" >&2; exit 1; }
    ratios+=("$(awk -v k="$tk" -v a="$ta" 'BEGIN { printf "%.4f", k / a }')")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk -v cpu="$cpu" '{ r[NR] = $1 } END {
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "time kelvar/as31, pinned to CPU %d, %d interleaved rounds: median %.3f (min %.3f, max %.3f)\n",
        cpu, NR, m, r[1], r[NR] }'

if [ "${KELVAR_BENCH_SCALE:-1}" != 0 ]; then
    declare -A tmin peak
    for n in 10000 1000000; do
        "$build/kelvar-bench-gen" "$n" "$seed" relocatable >"$work/kelvar/big.src"
        read -r t _ p s < <(taskset -c "$cpu" "$build/kelvar-bench-measure" 5 "$work/kelvar" \
            "$build/bin/kelvar" big.src NOOBJECT)
        [ "$s" = 0 ] || { echo "$0: kelvar failed on the $n-line program" >&2; exit 1; }
        tmin[$n]=$t
        peak[$n]=$p
        awk -v n="$n" -v t="$t" 'BEGIN { printf "relocatable %7d lines: %.3f us a line (minimum of 5)\n", n, t / n * 1e6 }'
    done
    awk -v a="${tmin[10000]}" -v b="${tmin[1000000]}" -v p="${peak[1000000]}" 'BEGIN {
        printf "time per line 1M/10k: %.2f; peak memory at 1M lines: %.1f MB\n", (b / 1e6) / (a / 1e4), p / 1024 }'
    rm -f "$work"/kelvar/big.*
fi
