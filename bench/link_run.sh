#!/usr/bin/env bash
# Measures what linking costs next to assembling the same modules, in instructions.
#
#     bench/link_run.sh
#
# Builds kelvar and kelvar-link in release mode in build-bench/, generates the relocatable
# benchmark program (bench/gen.cpp) at 10k, 20k and 30k lines (30k lines fill most of the 64 KB
# code space), splits each into 50 modules (bench/link_split.cpp), and counts with callgrind the
# instructions of assembling every module (once with the listing, once with NOPRINT) and of
# linking all of them into an absolute module, HEX and map. Reports both side by side and
# checks the targets: linking costs less than 10 % of assembling the same modules (against the
# cheaper NOPRINT assembly), and the link's instructions per input line grow at most 1.5 times
# from the smallest to the largest size.
#
# KELVAR_LINK_BENCH_SIZES replaces the size list, KELVAR_LINK_BENCH_MODULES the module count
# (default 50), KELVAR_BENCH_SEED the generator's seed (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
sizes=${KELVAR_LINK_BENCH_SIZES:-10000 20000 30000}
modules=${KELVAR_LINK_BENCH_MODULES:-50}
seed=${KELVAR_BENCH_SEED:-1}
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install -y valgrind" >&2; exit 1; }

echo "building kelvar and kelvar-link (release) in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVAR_TESTS=OFF \
    -DKELVAR_GENERATE_SFR=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target kelvar kelvar-link >"$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log"; exit 1; }
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-gen" "$root/bench/gen.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-bench-split" "$root/bench/link_split.cpp"
export COPYRIGHT=MARVEN

# The instructions of one program run, from callgrind's totals line.
instructions() {  # directory, program, arguments...
    local dir=$1
    shift
    local out
    out=$(mktemp)
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1) ||
        { echo "failed in $dir: $*" >&2; rm -f "$out"; return 1; }
    sed -n 's/^\(summary\|totals\): *//p' "$out" | head -1
    rm -f "$out"
}

echo
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs, $(uname -sr)"
echo "compiler: $(g++ --version | head -1); $(valgrind --version); $modules modules, seed $seed"
echo
printf '%8s %8s %8s %14s %14s %14s %14s %8s %8s %9s\n' program module CODE 'assemble Ir' \
    'asm NOPRINT' 'link Ir' 'link, no map' 'link %' 'no map' 'link Ir'
printf '%8s %8s %8s %14s %14s %14s %14s %8s %8s %9s\n' lines lines bytes '' Ir '(-m)' Ir '' '%' '/line'
declare -A per_line
failed=0
first='' last=''
for n in $sizes; do
    dir=$build/link-$n
    rm -rf "$dir"
    mkdir -p "$dir"
    "$build/kelvar-bench-gen" "$n" "$seed" relocatable | "$build/kelvar-bench-split" "$modules" "$dir"
    lines=$(cat "$dir"/m*.src | wc -l)
    objects=()
    for ((m = 0; m < modules; m++)); do
        [ -f "$dir/m$m.src" ] && objects+=("m$m.obj")
    done
    asm_noprint=0
    for o in "${objects[@]}"; do
        asm_noprint=$((asm_noprint + $(instructions "$dir" "$build/bin/kelvar" "${o%.obj}.src" NOPRINT)))
    done
    # The run with the listing last, so the objects that the link reads are its own.
    asm=0
    for o in "${objects[@]}"; do
        asm=$((asm + $(instructions "$dir" "$build/bin/kelvar" "${o%.obj}.src")))
    done
    link=$(instructions "$dir" "$build/bin/kelvar-link" "${objects[@]}" -o prog.abs --hex -m) ||
        { failed=1; continue; }
    link_nomap=$(instructions "$dir" "$build/bin/kelvar-link" "${objects[@]}" -o bare.abs \
        --hex=bare.hex) || { failed=1; continue; }
    bytes=0
    while read -r record; do
        if [ "${record:7:2}" = 00 ]; then bytes=$((bytes + 16#${record:1:2})); fi
    done <"$dir/prog.hex"
    percent=$(awk -v l="$link" -v a="$asm_noprint" 'BEGIN { printf "%.1f", 100 * l / a }')
    percent_nomap=$(awk -v l="$link_nomap" -v a="$asm_noprint" 'BEGIN { printf "%.1f", 100 * l / a }')
    per=$(awk -v l="$link" -v n="$lines" 'BEGIN { printf "%.1f", l / n }')
    per_line[$n]=$per
    [ -n "$first" ] || first=$n
    last=$n
    printf '%8d %8d %8d %14d %14d %14d %14d %7s%% %7s%% %9s\n' "$n" "$lines" "$bytes" "$asm" \
        "$asm_noprint" "$link" "$link_nomap" "$percent" "$percent_nomap" "$per"
    ok=$(awk -v p="$percent" 'BEGIN { print (p < 10) ? 1 : 0 }')
    [ "$ok" = 1 ] || failed=1
done
echo
if [ -n "$first" ] && [ "$first" != "$last" ]; then
    g=$(awk -v a="${per_line[$first]}" -v b="${per_line[$last]}" 'BEGIN { printf "%.2f", b / a }')
    ok=$(awk -v g="$g" 'BEGIN { print (g <= 1.5) ? 1 : 0 }')
    echo "target: link instructions per module line from $first to $last lines grow <= 1.5x: ${g}x, $([ "$ok" = 1 ] && echo met || echo 'NOT met')"
    [ "$ok" = 1 ] || failed=1
fi
echo "target: linking < 10 % of assembling the same modules with NOPRINT: $([ $failed = 0 ] && echo met || echo 'see the table')"
exit $failed
