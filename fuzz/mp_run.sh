#!/usr/bin/env bash
# Fuzzes kelvar-mp with AFL++ for a bounded time and reports what was found.
#
#     fuzz/mp_run.sh <seconds>
#
# Builds the in-process target kelvar-mp-fuzz-case with AFL++ instrumentation in
# build-afl-mp/ and, with the sanitizers as well, in build-afl-mp-asan/; runs two plain
# fuzzers and one sanitizer fuzzer from seeds/mp/ with dict/mp.dict. An input is split at the
# byte 01H into main.a51 and its include files (see mp_harness.cpp). A run over 2 seconds is a
# hang. Findings stay in build-afl-mp/out/<instance>/{crashes,hangs}/; the queue of the main
# instance, minimised with afl-cmin, is what fuzz/corpus/mp/ keeps for CTest to replay.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <seconds>" >&2; exit 2; }
seconds=$1
plain=$root/build-afl-mp
asan=$root/build-afl-mp-asan
out=$plain/out

build() {  # directory, extra CMake arguments...
    local dir=$1
    shift
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER=afl-clang-fast++ -DKELVAR_TESTS=OFF \
        -DKELVAR_GENERATE_SFR=OFF "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log" >&2; exit 1; }
    AFL_QUIET=1 cmake --build "$dir" -j"$(nproc)" --target kelvar-mp-fuzz-case \
        >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; exit 1; }
}
build "$plain" -DCMAKE_BUILD_TYPE=Release
build "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVAR_SANITIZE=ON

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_AUTORESUME=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0
scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=$out
mkdir -p "$out"
pids=()
start() {  # name, role, binary
    mkdir -p "$scratch/kelvar-mp-fuzz-$1"
    KELVAR_FUZZ_TMP=$scratch/kelvar-mp-fuzz-$1 afl-fuzz -i "$root/fuzz/seeds/mp" -o "$out" "$2" "$1" \
        -x "$root/fuzz/dict/mp.dict" -t 2000 -m none -V "$seconds" -- "$3" @@ >"$out/$1.log" 2>&1 &
    pids+=($!)
}
start main -M "$plain/bin/kelvar-mp-fuzz-case"
start plain1 -S "$plain/bin/kelvar-mp-fuzz-case"
start asan0 -S "$asan/bin/kelvar-mp-fuzz-case"
echo "fuzzing kelvar-mp for $seconds seconds (logs in $out/)"
for pid in "${pids[@]}"; do wait "$pid" || true; done
rm -rf "$scratch"/kelvar-mp-fuzz-*
crashes=$(find "$out" -path '*/crashes/id:*' -type f | wc -l)
hangs=$(find "$out" -path '*/hangs/id:*' -type f | wc -l)
for stats in "$out"/*/fuzzer_stats; do
    echo "$(basename "$(dirname "$stats")"): $(sed -n 's/^execs_done *: *//p' "$stats") runs," \
        "corpus $(sed -n 's/^corpus_count *: *//p' "$stats")"
done
echo "total: $crashes crashes, $hangs hangs"
