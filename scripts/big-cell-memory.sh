#!/usr/bin/env bash
# The memory one huge table cell costs the harvester: the demo site's
# "bad:huge-cell" page with a cell of CELL_MB MiB, read by `harvester run`.
# Prints the run's exit status and messages, the peak resident memory of the
# harvester process alone (VmHWM, sampled until it ends) and what
# `/usr/bin/time -v` reports as "Maximum resident set size", which also
# counts the browser processes that the harvester reaps.
#
#   scripts/big-cell-memory.sh [harvester run options, e.g. --max-message-mb 200]
#
# Environment: CELL_MB (default 150), BUILD_DIR (default build),
# HARVESTER (default $BUILD_DIR/harvester; another build to compare with).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${BUILD_DIR:-build}")"
harvester="${HARVESTER:-$build/harvester}"
cell_mb="${CELL_MB:-150}"

scratch_folder big-cell

start_demo_site "$build/harvester-demo-site" "$out" cell --bad-pages on --huge-cell-mb "$cell_mb" \
  --access-log "$out/access.log"

mkdir -p "$out/run/shots"
(cd "$out/run" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$out/run" \
  exec /usr/bin/time -v -o "$out/time.txt" "$harvester" run --site "$site_url" --user "$user" \
  --keyword bad:huge-cell --delay-ms 0 --snapshot-dir "$out/run/shots" "$@") 2>"$out/run.err" &
time_pid=$!
# The harvester is the only child of time; its own peak only grows.
peak_kb=0
while kill -0 "$time_pid" 2>/dev/null; do
  for child in $(cat "/proc/$time_pid/task/$time_pid/children" 2>/dev/null); do
    hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$child/status" 2>/dev/null || true)"
    [[ -n "$hwm" ]] && ((hwm > peak_kb)) && peak_kb="$hwm"
  done
  sleep 0.05
done
status=0
wait "$time_pid" || status=$?

echo "cell: $cell_mb MiB; harvester: $harvester $*"
echo "exit status: $status"
grep -E "^(harvester|\[cdp\])" "$out/run.err" | cut -c1-300 || true
[[ -n "${KEEP_LOG:-}" ]] && cp "$out/run.err" "$KEEP_LOG"
echo "peak resident memory of the harvester (VmHWM): $((peak_kb / 1024)) MB"
sed -n 's/^\s*Maximum resident set size (kbytes): \([0-9]*\)/\/usr\/bin\/time -v, maximum resident set size: \1 kB/p' \
  "$out/time.txt"
