#!/usr/bin/env bash
# Runs one golden case of kelvar-mp (see README.md): run_case.sh <bin-dir> <case-dir>
set -uo pipefail

bin=$1
case_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvar-mp-golden-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Everything but the case's own control files is the input tree.
(cd "$case_dir" && tar cf - --exclude=./expected --exclude=./args --exclude=./kelvar-args \
    --exclude=./kelvar-mp-args-2 .) | (cd "$work" && tar xf -)

read_args() {  # file -> ARGS array, {DIR} replaced
    ARGS=()
    while IFS= read -r line || [ -n "$line" ]; do
        ARGS+=("${line//\{DIR\}/$work}")
    done <"$1"
}

failures=0
compare() {  # expected-file actual-file label
    local expected=$1 actual=$2 label=$3
    if [ ! -e "$expected" ]; then
        if [ -s "$actual" ]; then
            echo "--- $label: expected nothing, got:"
            cat -A "$actual" | sed 's/^/|/'
            failures=$((failures + 1))
        fi
        return
    fi
    if ! diff -u <(sed -e "s|{DIR}|$work|g" -e "s|{BIN}|$bin|g" "$expected" | cat -A) <(cat -A "$actual") \
        --label "expected $label" --label "actual $label"; then
        failures=$((failures + 1))
    fi
}

if [ -f "$case_dir/args" ]; then read_args "$case_dir/args"; else ARGS=(prog.a51); fi
(cd "$work" && env -i PATH="$PATH" LANG=C COPYRIGHT=MARVEN ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} "$bin/kelvar-mp" "${ARGS[@]}" \
    >"$work/.stdout" 2>"$work/.stderr" </dev/null)
echo $? >"$work/.status"
compare "$case_dir/expected/stdout" "$work/.stdout" stdout
compare "$case_dir/expected/stderr" "$work/.stderr" stderr
if [ -f "$case_dir/expected/status" ]; then
    compare "$case_dir/expected/status" "$work/.status" status
else
    echo 0 | compare /dev/stdin "$work/.status" status
fi

if [ -f "$case_dir/kelvar-args" ]; then
    read_args "$case_dir/kelvar-args"
    (cd "$work" && env -i PATH="$PATH" LANG=C COPYRIGHT=MARVEN "$bin/kelvar" "${ARGS[@]}" \
        >/dev/null 2>"$work/.kelvar-stderr" </dev/null)
    echo $? >"$work/.kelvar-status"
    compare "$case_dir/expected/kelvar-stderr" "$work/.kelvar-stderr" "kelvar stderr"
    if [ -f "$case_dir/expected/kelvar-status" ]; then
        compare "$case_dir/expected/kelvar-status" "$work/.kelvar-status" "kelvar status"
    fi
fi

# A second run of kelvar-mp on its own output must give the same output.
if [ -f "$case_dir/kelvar-mp-args-2" ]; then
    read_args "$case_dir/kelvar-mp-args-2"
    (cd "$work" && "$bin/kelvar-mp" "${ARGS[@]}" >/dev/null 2>&1)
fi

for expected in "$case_dir"/expected/*; do
    name=$(basename "$expected")
    case $name in stdout | stderr | status | kelvar-stderr | kelvar-status | absent) continue ;; esac
    if [ -e "$work/$name" ]; then
        compare "$expected" "$work/$name" "$name"
    else
        echo "--- $name: not written"
        failures=$((failures + 1))
    fi
done
if [ -f "$case_dir/expected/absent" ]; then
    while IFS= read -r name; do
        [ -z "$name" ] || [ ! -e "$work/$name" ] || { echo "--- $name: must not exist"; failures=$((failures + 1)); }
    done <"$case_dir/expected/absent"
fi
# No temporary file may be left.
if find "$work" -name '.kelvar-mp-*' | grep -q .; then
    echo "--- a temporary file was left"
    failures=$((failures + 1))
fi
[ $failures -eq 0 ]
