#!/usr/bin/env bash
# Builds TolvaneMD (installing what it needs) and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" --target tolvane-md -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting TolvaneMD under Xvfb (a virtual display)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$top/build/host/tolvane-md" "$@"
fi
exec "$top/build/host/tolvane-md" "$@"
