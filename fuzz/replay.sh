#!/usr/bin/env bash
# Replays saved fuzz inputs against a fresh sanitizer build of the current tree.
#
#     fuzz/replay.sh <target> <input>...
#
# Builds kelvar, kelvar-dump and kelvar-link with g++ and the address and undefined-behaviour sanitizers in
# build-fuzz-replay/ (no AFL instrumentation), then runs every input once through the same
# harness as the fuzzers, with symbolized reports, and says for each whether it still fails.
# A run longer than KELVAR_REPLAY_TIMEOUT seconds (default 10) counts as a hang.
# KELVAR_FUZZ_KEEP=1 keeps the case directories and prints their names.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz-replay
[ $# -ge 2 ] || { echo "usage: $0 <target> <input>..." >&2; exit 2; }
target=$1
shift

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKELVAR_SANITIZE=ON -DKELVAR_TESTS=OFF \
    -DKELVAR_GENERATE_SFR=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
programs=(kelvar kelvar-dump)
[ -f "$root/link/main.cpp" ] && programs+=(kelvar-link)
cmake --build "$build" -j"$(nproc)" --target "${programs[@]}" >"$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log"; exit 1; }
g++ -std=c++20 -O2 -Wall -Wextra -o "$build/kelvar-fuzz-case" "$root/fuzz/harness.cpp"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=1
failing=0
for input in "$@"; do
    echo "=== $input"
    if timeout -k 5 "${KELVAR_REPLAY_TIMEOUT:-10}" "$build/kelvar-fuzz-case" "$target" \
        "$build/bin" "$input"; then
        echo "--- passes"
    else
        status=$?
        if [ $status -eq 124 ] || [ $status -eq 137 ]; then
            echo "--- HANGS (stopped after ${KELVAR_REPLAY_TIMEOUT:-10} seconds)"
            failing=$((failing + 1))
        elif [ $status -gt 1 ]; then
            echo "--- FAILS (status $status)"
            failing=$((failing + 1))
        else
            echo "--- passes (exit status $status)"
        fi
    fi
done
echo "$failing of $# inputs still fail"
