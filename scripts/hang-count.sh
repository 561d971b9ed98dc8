#!/usr/bin/env bash
# How often a batch hangs: N batches of four demo-site keywords with --jobs 4,
# one after the other, in the local browser, in browsers lent by a ChromeDriver,
# or in browsers lent by a Selenium Grid 4 standalone server (with Debian's
# ChromeDriver behind it). Each batch's Result.txt is compared with the one a
# --jobs 1 run of the same harvester on the local browser writes.
#
#   scripts/hang-count.sh [--harvester BIN] [--site BIN] [--browser local|chromedriver|grid]
#                         [--batches N] [--page-timeout-ms MS]
#
# Defaults: build/harvester, the harvester-demo-site beside it, local, 50, 10000.
# The Grid's jar is found as the tests find it ($HARVESTER_SELENIUM_JAR, else
# /opt/harvester/selenium-server-4.48.0.jar; scripts/install-deps.sh puts it there).
#
# When a batch counts as hung: the machine is shared, so a slow page is no hang.
# A batch hung when a page of it stayed loading beyond --page-timeout-ms (the
# harvester says so: "not loaded within" on a retry line, or "did not finish
# loading"), or when it stopped progressing altogether: nothing new on its
# standard error, in its folder (Result.txt, stages, snapshots) or in the site's
# access log for three page time-outs and a minute (the longest quiet wait of a
# sound run is a session queued at a busy Grid, up to 60 s); it is then killed.
# A batch that keeps progressing is never cut short before 15 minutes. A batch
# failed when it did not exit 0 or its Result.txt is not byte for byte the
# reference. Sessions a batch leaves on the server are counted and deleted, so
# that they do not hold up the next one. Needs curl for the servers' answers.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh

harvester=build/harvester
site_bin=""
browser=local
batches=50
page_timeout_ms=10000
while (($#)); do
  case "$1" in
    --harvester) harvester=$2 ;;
    --site) site_bin=$2 ;;
    --browser) browser=$2 ;;
    --batches) batches=$2 ;;
    --page-timeout-ms) page_timeout_ms=$2 ;;
    *)
      echo "usage: $0 [--harvester BIN] [--site BIN] [--browser local|chromedriver|grid] [--batches N] [--page-timeout-ms MS]" >&2
      exit 2
      ;;
  esac
  shift 2
done
harvester="$(realpath "$harvester")"
site_bin="$(realpath "${site_bin:-$(dirname "$harvester")/harvester-demo-site}")"
case "$browser" in local | chromedriver | grid) ;; *)
  echo "--browser must be local, chromedriver or grid" >&2
  exit 2
  ;;
esac
stall_seconds=$((3 * page_timeout_ms / 1000 + 60))
limit_seconds=900
keywords=(꽃남 해운대 영화 드라마)

out="$(mktemp -d "${TMPDIR:-/tmp}/harvester-hangs.XXXXXX")"
site_pid=""
server_pid=""
run_pid=""
# Everything started here runs in a process group of its own and is ended by it,
# whatever happened.
cleanup() {
  for pid in "$run_pid" "$server_pid" "$site_pid"; do
    [[ -n "$pid" ]] && kill -KILL -- "-$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT
set -m # background jobs lead process groups of their own

start_demo_site "$site_bin" "$out" hang --access-log "$out/access.log"

free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 20000))
    if ! (: </dev/tcp/127.0.0.1/$port) 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port found" >&2
  exit 1
}

# Waits up to 120 s for a line matching $2 in file $1 (or for the process $3 to end).
wait_for() {
  for _ in $(seq 1200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  echo "the $browser server did not start:" >&2
  cat "$1" >&2
  exit 1
}

webdriver=()
server_url=""
mkdir -p "$out/server-tmp"
case "$browser" in
  chromedriver)
    port=$(free_port)
    TMPDIR="$out/server-tmp" chromedriver --port="$port" >"$out/server.out" 2>&1 &
    server_pid=$!
    wait_for "$out/server.out" "started successfully" "$server_pid"
    server_url="http://127.0.0.1:$port"
    webdriver=(--webdriver "$server_url")
    ;;
  grid)
    jar="${HARVESTER_SELENIUM_JAR:-/opt/harvester/selenium-server-4.48.0.jar}"
    port=$(free_port)
    TMPDIR="$out/server-tmp" java -jar "$jar" standalone --host 127.0.0.1 --port "$port" \
      --selenium-manager false --detect-drivers true --max-sessions 4 \
      --override-max-sessions true >"$out/server.out" 2>&1 &
    server_pid=$!
    wait_for "$out/server.out" "Started Selenium Standalone" "$server_pid"
    server_url="http://127.0.0.1:$port"
    webdriver=(--webdriver "$server_url")
    ;;
esac

# The sessions the server holds now, one id a line.
server_sessions() {
  case "$browser" in
    chromedriver) curl -s --max-time 10 "$server_url/sessions" | grep -o '"id": *"[^"]*"' ;;
    grid) curl -s --max-time 10 "$server_url/status" | grep -o '"sessionId": *"[^"]*"' ;;
  esac | sed 's/.*"\([^"]*\)"$/\1/' || true
}

args=(--site "$site_url" --user "$user" --delay-ms 0 --page-timeout-ms "$page_timeout_ms")
for k in "${keywords[@]}"; do args+=(--keyword "$k"); done

# One run in folder $1 with the options after it; its exit status in $1/status.
# Killed, and marked stalled, when it stops progressing.
run_batch() {
  local dir=$1
  shift
  mkdir -p "$dir/shots" "$dir/tmp"
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" TMPDIR="$dir/tmp" \
    exec "$harvester" run "${args[@]}" --snapshot-dir "$dir/shots" "$@") >"$dir/out" 2>"$dir/err" &
  run_pid=$!
  local started=$SECONDS last=$SECONDS seen="" now
  while kill -0 "$run_pid" 2>/dev/null; do
    # The browser's own profile is no progress of the run's.
    # (files that come and go while it looks make find fail; what it saw counts)
    now="$({ find "$dir" -path "$dir/tmp" -prune -o -type f -printf '%s ' 2>/dev/null || true; } | cksum)"
    now+="$(stat -c %s "$out/access.log")"
    if [[ "$now" != "$seen" ]]; then
      seen=$now
      last=$SECONDS
    fi
    if ((SECONDS - last > stall_seconds || SECONDS - started > limit_seconds)); then
      ((SECONDS - last > stall_seconds)) && touch "$dir/stalled"
      ((SECONDS - started > limit_seconds)) && touch "$dir/over-time"
      kill -KILL -- "-$run_pid" 2>/dev/null || true
      break
    fi
    sleep 1
  done
  local status=0
  wait "$run_pid" 2>/dev/null || status=$?
  run_pid=""
  echo "$status" >"$dir/status"
}

echo "reference: one worker on the local browser..." >&2
run_batch "$out/reference" --jobs 1
if [[ "$(cat "$out/reference/status")" != 0 ]]; then
  echo "the reference run failed:" >&2
  cat "$out/reference/err" >&2
  exit 1
fi

hung=0 timed_out=0 stalled=0 failed=0 over=0 leaked=0
durations=()
for i in $(seq "$batches"); do
  dir="$out/batch$i"
  start=$SECONDS
  run_batch "$dir" --jobs 4 "${webdriver[@]}"
  durations+=($((SECONDS - start)))
  status=$(cat "$dir/status")
  what=""
  if grep -q -e "not loaded within" -e "did not finish loading" "$dir/err"; then
    timed_out=$((timed_out + 1))
    what+=" a page timed out;"
  fi
  if [[ -e "$dir/stalled" ]]; then
    stalled=$((stalled + 1))
    what+=" stopped progressing, killed;"
  fi
  [[ -n "$what" ]] && hung=$((hung + 1))
  if [[ -e "$dir/over-time" ]]; then
    over=$((over + 1))
    what+=" over ${limit_seconds}s, killed;"
  fi
  if [[ "$status" != 0 ]] || ! cmp -s "$dir/Result.txt" "$out/reference/Result.txt"; then
    failed=$((failed + 1))
    what+=" failed (exit $status$(cmp -s "$dir/Result.txt" "$out/reference/Result.txt" || echo ', Result.txt differs'));"
    { grep "^harvester: " "$dir/err" || true; } | head -3 | sed "s/^/    /" >&2
  fi
  if [[ -n "$server_url" ]]; then
    left=$(server_sessions)
    if [[ -n "$left" ]]; then
      leaked=$((leaked + 1))
      what+=" left $(echo "$left" | wc -l) session(s) on the server;"
      for id in $left; do curl -s --max-time 30 -X DELETE "$server_url/session/$id" >/dev/null || true; done
    fi
  fi
  echo "batch $i: ${durations[-1]} s${what:- ok}" >&2
  rm -rf "$dir"
done

sorted=($(printf '%s\n' "${durations[@]}" | sort -n))
echo "$browser: $batches batches of ${#keywords[@]} keywords with --jobs 4 ($harvester):" \
  "$hung hung ($timed_out with a page that timed out, $stalled stopped progressing)," \
  "$failed failed, $over over time, $leaked left sessions behind; median $((sorted[${#sorted[@]} / 2])) s, longest ${sorted[-1]} s a batch"
