#!/usr/bin/env bash
# Measures how fast kelvar assembles large generated programs, end to end.
#
#     bench/run.sh [runs]
#
# Builds kelvar in release mode with its profile (KELVAR_PGO) in build-bench/, generates
# relocatable programs of 10k, 30k, 100k, 300k and 1M lines and absolute programs of 10k and
# 30k lines (an absolute 8051 program cannot hold much more code than that), and times every program with the listing and with
# NOPRINT: one warm-up run, then <runs> timed runs (default 5). Reports the minimum and median
# time, lines per second for both, and the peak resident memory, then checks the targets:
# at least 2 million lines per second for the 30k-line absolute program with the listing,
# time per line growing at most 1.5 times from 10k to 1M lines, and below 64 MB at 1M lines.
#
# KELVAR_BENCH_SIZES and KELVAR_BENCH_ABSOLUTE_SIZES replace the size lists; KELVAR_BENCH_SEED
# the generator's seed (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${1:-5}
case $runs in '' | *[!0-9]* | 0 | [1-4]) echo "usage: $0 [runs, at least 5]" >&2; exit 2 ;; esac
sizes=${KELVAR_BENCH_SIZES:-10000 30000 100000 300000 1000000}
absolute_sizes=${KELVAR_BENCH_ABSOLUTE_SIZES:-10000 30000}
seed=${KELVAR_BENCH_SEED:-1}

echo "building kelvar (release) in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVAR_TESTS=OFF \
    -DKELVAR_GENERATE_SFR=OFF -DKELVAR_PGO=ON >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target kelvar >"$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log"; exit 1; }
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-gen" "$root/bench/gen.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-measure" "$root/bench/measure.cpp"

inputs=$build/inputs
work=$build/work
mkdir -p "$inputs" "$work"
cases=()
for n in $sizes; do cases+=("relocatable $n"); done
for n in $absolute_sizes; do cases+=("absolute $n"); done

echo "generating the programs (seed $seed)"
for c in "${cases[@]}"; do
    set -- $c
    file=$inputs/$1-$2.src
    "$build/kelvar-bench-gen" "$2" "$seed" "$1" >"$file.new" && mv "$file.new" "$file"
done

echo
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs, $(uname -sr)"
echo "compiler: $(g++ --version | head -1); $runs timed runs after one warm-up"
echo
printf '%-12s %8s %-8s %10s %10s %12s %12s %9s\n' variant lines listing 'min s' 'median s' \
    'lines/s min' 'lines/s med' 'peak MB'
declare -A min_time median_time peak_kb
failed=0
for c in "${cases[@]}"; do
    set -- $c
    variant=$1
    n=$2
    for listing in on off; do
        cp "$inputs/$variant-$n.src" "$work/prog.src"
        rm -f "$work"/prog.obj "$work"/prog.lst
        controls=()
        [ $listing = off ] && controls+=(NOPRINT)
        # A relocatable program of 300k lines or more holds more relocation and symbol
        # records than an object file can count (16 bits): the whole relocatable series
        # runs with NOOBJECT, which still makes every pass, count and check.
        [ $variant = relocatable ] && controls+=(NOOBJECT)
        read -r tmin tmed peak status < <(COPYRIGHT=MARVEN "$build/kelvar-bench-measure" "$runs" \
            "$work" "$build/bin/kelvar" prog.src "${controls[@]}")
        if [ "$status" != 0 ] || { [ $variant = absolute ] && [ ! -s "$work/prog.obj" ]; }; then
            echo "$variant $n (listing $listing): kelvar failed with status $status" >&2
            failed=1
        fi
        key="$variant-$n-$listing"
        min_time[$key]=$tmin
        median_time[$key]=$tmed
        peak_kb[$key]=$peak
        awk -v v="$variant" -v n="$n" -v l="$listing" -v a="$tmin" -v m="$tmed" -v p="$peak" \
            'BEGIN { printf "%-12s %8d %-8s %10.4f %10.4f %12.0f %12.0f %9.1f\n", v, n, l, a, m, n / a, n / m, p / 1024 }'
    done
done
rm -f "$work"/prog.*

echo
verdict() { if [ "$1" = 1 ]; then echo met; else echo "NOT met"; fi; }
if [ -n "${median_time[absolute-30000-on]:-}" ]; then
    r=$(awk -v t="${median_time[absolute-30000-on]}" 'BEGIN { printf "%.0f", 30000 / t }')
    ok=$(awk -v r="$r" 'BEGIN { print (r >= 2000000) ? 1 : 0 }')
    echo "target: 30k-line absolute program with listing at >= 2,000,000 lines/s (median): $r lines/s, $(verdict "$ok")"
fi
for listing in on off; do
    a=${min_time[relocatable-10000-$listing]:-}
    b=${min_time[relocatable-1000000-$listing]:-}
    [ -n "$a" ] && [ -n "$b" ] || continue
    g=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b / 1000000) / (a / 10000) }')
    ok=$(awk -v g="$g" 'BEGIN { print (g <= 1.5) ? 1 : 0 }')
    echo "target: time per line from 10k to 1M lines (listing $listing, minimum times) grows <= 1.5x: ${g}x, $(verdict "$ok")"
done
for listing in on off; do
    p=${peak_kb[relocatable-1000000-$listing]:-}
    [ -n "$p" ] || continue
    mb=$(awk -v p="$p" 'BEGIN { printf "%.1f", p / 1024 }')
    ok=$(awk -v p="$p" 'BEGIN { print (p < 64 * 1024) ? 1 : 0 }')
    echo "target: peak memory at 1M lines (listing $listing) < 64 MB: $mb MB, $(verdict "$ok")"
done
exit $failed
