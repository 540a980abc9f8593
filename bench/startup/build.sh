#!/usr/bin/env bash
# Builds the two helpers of the start-up benchmark into OUTPUT_DIR (default
# build/bench-startup under the repository): the bare WebKitGTK window and the paint watcher.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../../build/bench-startup"}
mkdir -p "$out"
cc -O2 -Wall -Wextra -o "$out/bare-window" "$here/bare-window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
cc -O2 -Wall -Wextra -o "$out/watch-paint" "$here/watch-paint.c" -lX11
echo "$out"
