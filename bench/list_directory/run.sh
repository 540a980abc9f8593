#!/bin/sh
# Times list_directory on a folder of 10,000 entries against a plain readdir-and-stat loop over
# the same folder, in one run, and prints the ratio. Extra arguments: entry count, rounds.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_PAGE=OFF -DTOLVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_list_directory -j4 >/dev/null
exec "$build/bench/list_directory/bench_list_directory" "$@"
