#!/usr/bin/env bash
# Every generated register include file preprocesses and assembles cleanly, after
# $NOMOD51 (it defines the basic set) and without it (it adds the rest).
#     mp_register_includes.sh <bin-dir>
set -uo pipefail
# COPYRIGHT=MARVEN keeps the banner of the assembler out of its output.
bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvar-mp-inc-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
count=0
for inc in "$bin"/../include/reg*.inc; do
    name=$(basename "$inc")
    count=$((count + 1))
    for first in '$NOMOD51' '; MOD51 in force'; do
        printf '%s\n$INCLUDE(%s)\n        MOV     ACC,#1\n        SETB    EA\n        END\n' \
            "$first" "$name" >"$work/t.a51"
        if ! (cd "$work" && COPYRIGHT=MARVEN "$bin/kelvar-mp" -a t.a51 -- NOPRINT >out.txt 2>&1) || [ -s "$work/out.txt" ]; then
            echo "--- $name with \"$first\":"
            cat "$work/out.txt"
            failures=$((failures + 1))
        fi
    done
done
[ $count -gt 0 ] || { echo "no register include files in $bin/../include"; exit 1; }
echo "$count register include files, $failures failures"
[ $failures -eq 0 ]
