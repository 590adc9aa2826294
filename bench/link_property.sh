#!/usr/bin/env bash
# The linker's property test over more seeds than CI runs: random programs split into modules
# and linked in random orders must give the image of their absolute twin.
#
#     bench/link_property.sh [seeds [first]]     # default: 2000 seeds after the 40 of CTest
#
# Uses the release build in build/ (configured and built when missing). A failing seed keeps
# its directory under build/tests/link/scratch/property/ and is named in the report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=${1:-2000}
base=${2:-40}
build=$root/build
[ -d "$build" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target link_property_test kelvar kelvar-dump >/dev/null
if ! cmake --build "$build" --target kelvar-link >/dev/null 2>&1; then
    echo "this tree builds no kelvar-link" >&2
    exit 1
fi
jobs=$(nproc)
per=$(((seeds + jobs - 1) / jobs))
pids=()
for ((j = 0; j < jobs; j++)); do
    first=$((base + j * per))
    [ $((j * per)) -lt "$seeds" ] || break
    count=$((per < seeds - j * per ? per : seeds - j * per))
    KELVAR_LINK_SEEDS=$count KELVAR_LINK_SEED_BASE=$first \
        "$build/bin/link_property_test" --gtest_brief=1 >"$build/link_property.$j.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
grep -h "FAILED  \]" "$build"/link_property.*.log | sort -u || true
echo "seeds $((base + 1))..$((base + seeds)): $([ $status -eq 0 ] && echo all pass || echo failures above)"
exit $status
