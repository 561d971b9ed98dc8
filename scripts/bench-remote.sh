#!/usr/bin/env bash
# --jobs over browsers on other machines. Four headless browsers, each
# reached through a loopback relay that holds every chunk DELAY ms in each
# direction (bench/latency-relay.mjs: a browser across a network), and 24
# demo-site keywords (the first of bench/batch-keywords.txt) on a site that
# answers each request after 150 ms: --jobs 1 on one endpoint against
# --jobs 4 over the four endpoints, at each delay. Prints one markdown table:
# the wall times, their ratio, and whether both wrote the same Result.txt.
#
#   scripts/bench-remote.sh [BUILD_DIR]     (default: build; nothing is built)
#
# Environment: BENCH_DELAYS (default "0 10": ms each way), BENCH_KEYWORDS
# (default 24), HARVESTER_BROWSER (default Debian's headless shell),
# BENCH_KEEP=1 keeps the raw output and prints its folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${1:-build}")"
read -r -a delays <<<"${BENCH_DELAYS:-0 10}"
count="${BENCH_KEYWORDS:-24}"
browser="${HARVESTER_BROWSER:-/usr/lib/chromium/chromium-headless-shell}"
for binary in "$build/harvester" "$build/harvester-demo-site" "$browser"; do
  [[ -x "$binary" ]] || {
    echo "cannot run $binary: build the harvester, or name the browser in HARVESTER_BROWSER" >&2
    exit 2
  }
done
command -v node >/dev/null || {
  echo "node is needed for the relay (bench/latency-relay.mjs): install nodejs" >&2
  exit 2
}

scratch_folder remote
browser_pids=()
relay_pids=()
stop_relays() {
  local pid
  for pid in "${relay_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  relay_pids=()
}
remote_cleanup() {
  local pid
  stop_relays
  # Each browser leads a session of its own, helpers included.
  for pid in "${browser_pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  for pid in "${browser_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  scratch_cleanup
}
trap remote_cleanup EXIT

head -n "$count" bench/batch-keywords.txt >"$out/keywords.txt"

# The four browsers, each with its DevTools port on loopback and the
# browser's own path on it (from DevToolsActivePort).
sandbox=()
((EUID == 0)) && sandbox=(--no-sandbox)
paths=()
ports=()
for i in 1 2 3 4; do
  profile="$out/browser$i"
  mkdir -p "$profile"
  setsid "$browser" --headless --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
    --user-data-dir="$profile" --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-gpu --mute-audio --hide-scrollbars \
    "${sandbox[@]}" about:blank >"$out/browser$i.err" 2>&1 &
  browser_pids+=($!)
done
for i in 1 2 3 4; do
  file="$out/browser$i/DevToolsActivePort"
  for _ in $(seq 200); do
    [[ -f "$file" && "$(wc -l <"$file")" -ge 2 ]] && break
    sleep 0.05
  done
  [[ -s "$file" ]] || {
    echo "browser $i did not start:" >&2
    tail -5 "$out/browser$i.err" >&2
    exit 1
  }
  ports+=("$(sed -n 1p "$file")")
  paths+=("$(sed -n 2p "$file")")
done

# Four relays that hold each chunk $1 ms; sets endpoints.
start_relays() {
  local i log address
  endpoints=()
  for i in 0 1 2 3; do
    log="$out/relay$i-$1.out"
    node bench/latency-relay.mjs --target "127.0.0.1:${ports[$i]}" --delay-ms "$1" >"$log" 2>&1 &
    relay_pids+=($!)
    address=""
    for _ in $(seq 100); do
      address="$(sed -n 's/^listening on \(.*\)$/\1/p' "$log")"
      [[ -n "$address" ]] && break
      sleep 0.05
    done
    [[ -n "$address" ]] || {
      echo "the relay did not start:" >&2
      cat "$log" >&2
      exit 1
    }
    endpoints+=("ws://$address${paths[$i]}")
  done
}

# The batch with --jobs $2 over the endpoints after it, in folder $1; sets
# seconds.
run_batch() {
  local dir=$1 jobs=$2 start status=0 endpoint
  shift 2
  local flags=()
  for endpoint in "$@"; do flags+=(--browser-endpoint "$endpoint"); done
  mkdir -p "$dir/shots"
  start_demo_site "$build/harvester-demo-site" "$dir" remote --slow-ms 150
  start=$EPOCHREALTIME
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" \
    exec "$build/harvester" run --site "$site_url" --user "$user" --delay-ms 0 \
    --snapshot-dir "$dir/shots" --jobs "$jobs" --keywords-file "$out/keywords.txt" \
    "${flags[@]}") >"$dir/run.out" 2>"$dir/run.err" || status=$?
  seconds="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')"
  kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  site_pid=""
  if ((status != 0)); then
    echo "--jobs $jobs over $# endpoint(s) exited with $status:" >&2
    tail -5 "$dir/run.err" >&2
    seconds="failed"
  fi
}

declare -A one four same
for delay in "${delays[@]}"; do
  start_relays "$delay"
  echo "at ${delay} ms each way: --jobs 1 on one endpoint..." >&2
  run_batch "$out/delay$delay-jobs1" 1 "${endpoints[0]}"
  one[$delay]=$seconds
  echo "at ${delay} ms each way: --jobs 4 over four endpoints..." >&2
  run_batch "$out/delay$delay-jobs4" 4 "${endpoints[@]}"
  four[$delay]=$seconds
  stop_relays
  if cmp -s "$out/delay$delay-jobs1/Result.txt" "$out/delay$delay-jobs4/Result.txt"; then
    same[$delay]=yes
  else
    same[$delay]=NO
  fi
done

echo "machine: $(nproc) cores, $("$build/harvester" --version 2>/dev/null | head -1)"
echo "$count keywords, site --slow-ms 150, $("$browser" --version 2>/dev/null)"
echo
echo "| delay each way | --jobs 1, one endpoint | --jobs 4, four endpoints | ratio | Result.txt the same |"
echo "|---|---|---|---|---|"
for delay in "${delays[@]}"; do
  ratio="$(awk -v a="${one[$delay]}" -v b="${four[$delay]}" \
    'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f×", a / b; else print "-" }')"
  printf '| %s ms | %s s | %s s | %s | %s |\n' "$delay" "${one[$delay]}" "${four[$delay]}" \
    "$ratio" "${same[$delay]}"
done
