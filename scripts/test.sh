#!/usr/bin/env bash
# Builds everything (installing what it needs) and runs every test: host units, page units
# and type check, and the real program end to end under Xvfb. Ends with ctest's summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$jobs"
cd "$top/build"
exec ctest --output-on-failure -j"$(( jobs > 4 ? 4 : jobs ))"
