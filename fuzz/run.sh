#!/usr/bin/env bash
# Fuzzes kelvar, kelvar-dump and kelvar-link with AFL++ for a bounded time and reports what was
# found.
#
#     fuzz/run.sh <target>|all <seconds>
#
# Targets: source (the input is the source file), controls (command-line controls and $ lines),
# cmdfile (a command file given with -f), sfr (an SFR file read with -C), object (a module for
# kelvar-dump, with and without --ihex), link (a module or an archive for kelvar-link, linked
# with fixed partner modules). "all" runs the six at the same time.
#
# Builds the programs with AFL++ instrumentation in build-afl/ and, with the address and
# undefined-behaviour sanitizers as well, in build-afl-asan/; builds the case harness; then runs
# per target KELVAR_FUZZ_PLAIN instances on the plain build (default 2) and KELVAR_FUZZ_ASAN on
# the sanitizer build (default 1), each on its own core. A run longer than 2 seconds is a hang.
# KELVAR_FUZZ_BUILD=0 keeps the programs as they are built (for a campaign next to running
# ones); KELVAR_FUZZ_OUT puts the campaigns elsewhere.
# Findings stay in build-afl/out/<target>/<instance>/{crashes,hangs}/; a second run of the same
# target resumes its campaign. Under root the fuzzers run as the user nobody, so that a fuzzed
# PRINT(...) or OBJECT(...) naming some path can only write where anyone may.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir=$root/fuzz
plain_build=$root/build-afl
asan_build=$root/build-afl-asan
out_root=${KELVAR_FUZZ_OUT:-$plain_build/out}
plain_count=${KELVAR_FUZZ_PLAIN:-2}
asan_count=${KELVAR_FUZZ_ASAN:-1}
all_targets=(source controls cmdfile sfr object link)
programs=(kelvar kelvar-dump)
[ -f "$root/link/main.cpp" ] && programs+=(kelvar-link)

usage() {
    echo "usage: $0 <target>|all <seconds>" >&2
    echo "targets: ${all_targets[*]}" >&2
    exit 2
}

[ $# -eq 2 ] || usage
case $2 in '' | *[!0-9]*) usage ;; esac
seconds=$2
if [ "$1" = all ]; then
    targets=("${all_targets[@]}")
else
    targets=()
    for t in "${all_targets[@]}"; do [ "$t" = "$1" ] && targets=("$1"); done
    [ ${#targets[@]} -eq 1 ] || usage
fi

if ! command -v afl-fuzz >/dev/null || ! command -v afl-clang-fast++ >/dev/null; then
    echo "AFL++ is missing: apt-get install -y afl++" >&2
    exit 1
fi

# --- builds ---------------------------------------------------------------------------------
build() {  # directory, extra CMake arguments...
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER=afl-clang-fast++ -DKELVAR_TESTS=OFF \
        -DKELVAR_GENERATE_SFR=OFF "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log" >&2; exit 1; }
    AFL_QUIET=1 cmake --build "$dir" -j"$(nproc)" --target "${programs[@]}" \
        >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; exit 1; }
}
mkdir -p "$plain_build" "$asan_build"
if [ "${KELVAR_FUZZ_BUILD:-1}" = 0 ] && [ -x "$plain_build/bin/kelvar" ] &&
    [ -x "$asan_build/bin/kelvar" ]; then
    # Campaigns that are still running exec these programs for every input: leave them as
    # they are when another target is added next to them.
    echo "using the instrumented programs as built"
else
    echo "building the instrumented programs"
    # Linked statically: a run of the plain build is mostly the start of the process.
    build "$plain_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static
    build "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVAR_SANITIZE=ON
fi
harness=$plain_build/kelvar-fuzz-case
g++ -std=c++20 -O2 -Wall -Wextra -o "$harness" "$fuzz_dir/harness.cpp"

# --- campaigns ------------------------------------------------------------------------------
run_as=()
if [ "$(id -u)" -eq 0 ]; then
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

dictionary() {
    case $1 in
        source | controls | cmdfile) echo "$fuzz_dir/dict/asm.dict" ;;
        sfr) echo "$fuzz_dir/dict/sfr.dict" ;;
        object) echo "$fuzz_dir/dict/object.dict" ;;
        link) echo "$fuzz_dir/dict/link.dict" ;;
    esac
}

export AFL_SKIP_BIN_CHECK=1   # the harness is not instrumented; the programs it runs are
export AFL_NO_UI=1
export AFL_SKIP_CPUFREQ=1
export AFL_AUTORESUME=1
export AFL_SKIP_CRASHES=1
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0

# The case directories of every run go to memory when it can hold them.
scratch_root=/dev/shm
[ -d "$scratch_root" ] && [ -w "$scratch_root" ] || scratch_root=$out_root

pids=()
scratch_dirs=()
start_instance() {  # target, instance name, role (-M or -S), bin directory
    local target=$1 name=$2 role=$3 bin=$4
    local out=$out_root/$target
    local scratch=$scratch_root/kelvar-fuzz-$target-$name
    mkdir -p "$scratch"
    scratch_dirs+=("$scratch")
    [ ${#run_as[@]} -eq 0 ] || chown 65534:65534 "$scratch"
    KELVAR_FUZZ_TMP=$scratch "${run_as[@]}" afl-fuzz -i "$fuzz_dir/seeds/$target" \
        -o "$out" "$role" "$name" -x "$(dictionary "$target")" -t 2000 -m none -V "$seconds" \
        -- "$harness" "$target" "$bin" @@ >"$out/$name.log" 2>&1 &
    pids+=($!)
}

for target in "${targets[@]}"; do
    mkdir -p "$out_root/$target"
    [ ${#run_as[@]} -eq 0 ] || chown 65534:65534 "$out_root" "$out_root/$target"
    # The harness must work on a seed before the fuzzers start.
    seed=$(find "$fuzz_dir/seeds/$target" -type f | sort | head -1)
    KELVAR_FUZZ_TMP=/tmp "$harness" "$target" "$plain_build/bin" "$seed" >/dev/null 2>&1 ||
        [ $? -le 1 ] || { echo "the harness fails on $seed" >&2; exit 1; }
    for ((i = 0; i < plain_count; i++)); do
        if [ $i -eq 0 ]; then
            start_instance "$target" main -M "$plain_build/bin"
        else
            start_instance "$target" "plain$i" -S "$plain_build/bin"
        fi
    done
    for ((i = 0; i < asan_count; i++)); do
        start_instance "$target" "asan$i" -S "$asan_build/bin"
    done
done
echo "fuzzing ${targets[*]} for $seconds seconds (${#pids[@]} fuzzers; logs in $out_root/<target>/)"
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ $status -eq 0 ] || echo "a fuzzer ended with an error; see the logs" >&2
rm -rf "${scratch_dirs[@]}"

# --- report ---------------------------------------------------------------------------------
stat_of() { sed -n "s/^$2 *: *//p" "$1" 2>/dev/null | head -1; }
total_crashes=0
total_hangs=0
for target in "${targets[@]}"; do
    out=$out_root/$target
    execs=0
    corpus=0
    for stats in "$out"/*/fuzzer_stats; do
        [ -f "$stats" ] || continue
        execs=$((execs + $(stat_of "$stats" execs_done)))
        c=$(stat_of "$stats" corpus_count)
        [ "${c:-0}" -gt "$corpus" ] && corpus=$c
    done
    mapfile -t crashes < <(find "$out" -path '*/crashes/id:*' -type f | sort)
    mapfile -t hangs < <(find "$out" -path '*/hangs/id:*' -type f | sort)
    echo "$target: ${#crashes[@]} crashes, ${#hangs[@]} hangs ($execs runs, corpus $corpus)"
    for f in "${crashes[@]}"; do echo "  crash: $f"; done
    for f in "${hangs[@]}"; do echo "  hang:  $f"; done
    total_crashes=$((total_crashes + ${#crashes[@]}))
    total_hangs=$((total_hangs + ${#hangs[@]}))
done
echo "total: $total_crashes crashes, $total_hangs hangs"
[ $((total_crashes + total_hangs)) -eq 0 ] || echo "replay them with: fuzz/replay.sh <target> <file>..."
