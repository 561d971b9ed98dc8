#!/usr/bin/env bash
# Twelve demo-site keywords (the first lines of bench/batch-keywords.txt)
# through a Selenium Grid 4 standalone server with two slots (--max-sessions
# 2, Debian's ChromeDriver behind it), with --jobs 1, 2 and 4: the wall time
# of each run, whether it exited 0, whether its Result.txt is byte for byte the
# --jobs 1 one, and how many sessions it left on the Grid (counted a moment
# after it ended, then deleted so that they do not hold up the next run).
# With --jobs 4, two workers ask for a session that the Grid queues until a
# slot is free.
#
#   scripts/bench-grid.sh [--harvester BIN] [--site BIN] [--jobs "1 2 4"]
#
# Defaults: build/harvester and the harvester-demo-site beside it. The Grid's
# jar is found as the tests find it ($HARVESTER_SELENIUM_JAR, else
# /opt/harvester/selenium-server-4.48.0.jar). Needs java and curl.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh

harvester=build/harvester
site_bin=""
jobs_list="1 2 4"
while (($#)); do
  case "$1" in
    --harvester) harvester=$2 ;;
    --site) site_bin=$2 ;;
    --jobs) jobs_list=$2 ;;
    *)
      echo "usage: $0 [--harvester BIN] [--site BIN] [--jobs \"1 2 4\"]" >&2
      exit 2
      ;;
  esac
  shift 2
done
harvester="$(realpath "$harvester")"
site_bin="$(realpath "${site_bin:-$(dirname "$harvester")/harvester-demo-site}")"
jar="${HARVESTER_SELENIUM_JAR:-/opt/harvester/selenium-server-4.48.0.jar}"
[[ -f "$jar" ]] || {
  echo "no Selenium Grid jar at $jar (scripts/install-deps.sh puts it there)" >&2
  exit 1
}

scratch_folder grid
server_pid=""
stop_grid() {
  if [[ -n "$server_pid" ]]; then
    kill -KILL -- "-$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  scratch_cleanup
}
trap stop_grid EXIT
set -m # the Grid leads a process group of its own: its drivers and browsers go with it

keywords_file="$out/keywords.txt"
head -n 12 bench/batch-keywords.txt >"$keywords_file"

start_demo_site "$site_bin" "$out" grid

port=""
for _ in $(seq 200); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (: </dev/tcp/127.0.0.1/$candidate) 2>/dev/null; then
    port=$candidate
    break
  fi
done
[[ -n "$port" ]] || {
  echo "no free port found" >&2
  exit 1
}
mkdir -p "$out/server-tmp"
TMPDIR="$out/server-tmp" java -jar "$jar" standalone --host 127.0.0.1 --port "$port" \
  --selenium-manager false --detect-drivers true --max-sessions 2 \
  --override-max-sessions true >"$out/server.out" 2>&1 &
server_pid=$!
grid="http://127.0.0.1:$port"
for _ in $(seq 1200); do
  grep -q "Started Selenium" "$out/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Started Selenium" "$out/server.out" || {
  echo "the Grid did not start:" >&2
  cat "$out/server.out" >&2
  exit 1
}

# The sessions the Grid holds now, one id a line.
grid_sessions() {
  { curl -s --max-time 10 "$grid/status" || true; } | grep -o '"sessionId": *"[^"]*"' |
    sed 's/.*"\([^"]*\)"$/\1/' || true
}

declare -A seconds status same left
first=""
for jobs in $jobs_list; do
  echo "12 keywords through the Grid's 2 slots with --jobs $jobs..." >&2
  dir="$out/jobs$jobs"
  mkdir -p "$dir/shots" "$dir/tmp"
  start=$EPOCHREALTIME
  code=0
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" TMPDIR="$dir/tmp" \
    exec "$harvester" run --site "$site_url" --user "$user" --delay-ms 0 \
    --snapshot-dir "$dir/shots" --keywords-file "$keywords_file" --jobs "$jobs" \
    --webdriver "$grid") >"$dir/out" 2>"$dir/err" || code=$?
  seconds[$jobs]="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')"
  status[$jobs]=$code
  [[ -z "$first" ]] && first=$jobs
  if cmp -s "$dir/Result.txt" "$out/jobs$first/Result.txt"; then same[$jobs]=yes; else same[$jobs]=NO; fi
  ((code == 0)) || { grep "^harvester: " "$dir/err" || true; } | head -5 | sed 's/^/    /' >&2
  # The Grid takes a deleted session out of its status a moment after it
  # answered the DELETE.
  sleep 2
  ids="$(grid_sessions)"
  left[$jobs]=$(printf '%s' "$ids" | grep -c . || true)
  for id in $ids; do curl -s --max-time 30 -X DELETE "$grid/session/$id" >/dev/null || true; done
done

echo "harvester: $harvester"
echo "| --jobs | wall time | exit | Result.txt as --jobs $first | sessions left on the Grid |"
echo "|---|---|---|---|---|"
for jobs in $jobs_list; do
  echo "| $jobs | ${seconds[$jobs]} s | ${status[$jobs]} | ${same[$jobs]} | ${left[$jobs]} |"
done
