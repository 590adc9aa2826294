#!/usr/bin/env bash
# Replays every kept input of a fuzz target once through the harness, as CI does under the
# sanitizers: each must end with status 0 or 1, within the time limit, with no failed check.
#
#     fuzz/replay_corpus.sh <harness> <bin-dir> <target> <folder>...
#
# Exits 77 (a skipped test) when the target's program is not in <bin-dir> and
# KELVAR_FUZZ_NEED_PROGRAM is not 1.
set -uo pipefail
[ $# -ge 4 ] || { echo "usage: $0 <harness> <bin-dir> <target> <folder>..." >&2; exit 2; }
harness=$1 bin=$2 target=$3
shift 3
case $target in
    link) program=kelvar-link ;;
    object) program=kelvar-dump ;;
    *) program=kelvar ;;
esac
if [ ! -x "$bin/$program" ]; then
    if [ "${KELVAR_FUZZ_NEED_PROGRAM:-0}" = 1 ]; then
        echo "$program is missing from $bin" >&2
        exit 1
    fi
    echo "$program is not built: nothing to replay"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KELVAR_FUZZ_TMP=$scratch
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=1
count=0
failing=0
for folder in "$@"; do
    [ -d "$folder" ] || continue
    for input in "$folder"/*; do
        [ -f "$input" ] || continue
        count=$((count + 1))
        timeout -k 5 "${KELVAR_REPLAY_TIMEOUT:-20}" "$harness" "$target" "$bin" "$input" \
            >"$scratch/log" 2>&1
        status=$?
        if [ $status -gt 1 ]; then
            failing=$((failing + 1))
            echo "FAILS (status $status): $input"
            tail -30 "$scratch/log"
        fi
    done
done
echo "$target: $count inputs replayed, $failing failing"
[ $failing -eq 0 ]
