#!/usr/bin/env bash
# Measures kelvar-mp against the assembler on the same program, by callgrind's count of
# instructions executed (independent of the machine's load).
#
#     bench/mp_run.sh
#
# Builds kelvar and kelvar-mp in release mode in build-bench-mp/, generates sources of
# 10k, 30k and 100k lines (bench/mp_gen.cpp: headers, a macro library, macro calls,
# conditionals), and for each counts the instructions of kelvar-mp expanding it and of
# kelvar assembling the expansion (NOPRINT NOOBJECT: the three passes, no files
# written). The target: preprocessing costs less than assembling its output, and the
# cost per line stays level from 10k to 100k lines (linear growth).
# KELVAR_MP_BENCH_SIZES replaces the size list.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench-mp
sizes=${KELVAR_MP_BENCH_SIZES:-10000 30000 100000}
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVAR_TESTS=OFF \
    -DKELVAR_GENERATE_SFR=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target kelvar kelvar-mp >"$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log"; exit 1; }
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-mp-bench-gen" "$root/bench/mp_gen.cpp"

instructions() {  # callgrind output file -> total instruction count
    sed -n 's/^summary: *//p' "$1" | head -1
}

echo "| source lines | output lines | kelvar-mp instructions | kelvar instructions | mp / kelvar | mp per line |"
echo "|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
    work=$build/work-$n
    rm -rf "$work" && mkdir -p "$work"
    "$build/kelvar-mp-bench-gen" "$n" "$work"
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=mp.out "$build/bin/kelvar-mp" prog.a51 \
        >/dev/null 2>valgrind-mp.log)
    (cd "$work" && COPYRIGHT=MARVEN valgrind --tool=callgrind --callgrind-out-file=asm.out \
        "$build/bin/kelvar" prog.i NOPRINT NOOBJECT >asm.log 2>valgrind-asm.log) ||
        { echo "kelvar reports errors on the expansion:" >&2; head "$work/asm.log" >&2; exit 1; }
    if [ -s "$work/asm.log" ]; then echo "kelvar printed:" >&2; head "$work/asm.log" >&2; exit 1; fi
    mp=$(instructions "$work/mp.out")
    asm=$(instructions "$work/asm.out")
    out_lines=$(wc -l <"$work/prog.i")
    awk -v n="$n" -v o="$out_lines" -v mp="$mp" -v asm="$asm" \
        'BEGIN { printf "| %d | %d | %d | %d | %.2f | %.0f |\n", n, o, mp, asm, mp / asm, mp / n }'
done
