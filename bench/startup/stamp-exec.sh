#!/usr/bin/env bash
# Writes the moment of the start (seconds since 1970, microseconds) to $STARTUP_STAMP, then
# becomes the program given: both sides of the benchmark start through this same step.
printf '%s' "$EPOCHREALTIME" > "$STARTUP_STAMP"
exec "$@"
