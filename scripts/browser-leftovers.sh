#!/usr/bin/env bash
# What is left of the browser once `harvester run` has ended: its process
# group (the browser and every helper it started: the zygotes, the network
# service, the renderers, whose command lines name no profile) is listed
# every 50 ms after the harvester's exit, until nothing of it is left or 5 s
# have gone by. Three ends of one demo keyword, each a few times:
#
#   normal   the keyword harvested to its end (--max-pages 2)
#   sigterm  SIGTERM while the site holds a result page back: the stop in order
#   second   SIGTERM, then SIGTERM again: the stop at once
#
#   scripts/browser-leftovers.sh [BUILD_DIR]     (default: build)
#
# Environment: LEFTOVER_RUNS (default 5) runs of each end. Prints one line
# per run: the processes of the group live at the exit, the zombies among
# them, and the last sample (ms after the exit) that still saw one alive.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${1:-build}")"
runs="${LEFTOVER_RUNS:-5}"
for binary in harvester harvester-demo-site; do
  [[ -x "$build/$binary" ]] || {
    echo "no $build/$binary: build it first" >&2
    exit 2
  }
done

scratch_folder leftovers

# The process groups of the browsers `pid` started (a browser leads its own).
browser_groups() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [[ "$(cat /proc/"$child"/comm 2>/dev/null)" == *chrom* ]] && echo "$child"
  done
}

# "live zombies" among the processes of the groups given as arguments.
group_members() {
  ps -eo pgid=,stat= | awk -v groups=" $* " '
    index(groups, " " $1 " ") { if ($2 ~ /^Z/) z++; else l++ }
    END { print l + 0, z + 0 }'
}

run_once() {
  local end=$1 dir=$2 groups="" signalled="" pid exited status=0 now live zombies first_live last_live
  mkdir -p "$dir/shots" "$dir/tmp"
  local held=()
  # The stops need a run still under way: the site holds its second result
  # page back for a minute.
  [[ "$end" != normal ]] && held=(--slow-ms 60000 --slow-from-page 2)
  start_demo_site "$build/harvester-demo-site" "$dir" left "${held[@]}" --access-log "$dir/access.log"
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" TMPDIR="$dir/tmp" \
    exec "$build/harvester" run --site "$site_url" --user "$user" --delay-ms 0 \
    --snapshot-dir "$dir/shots" --keyword 꽃남 --max-pages 2) >"$dir/run.out" 2>"$dir/run.err" &
  pid=$!
  # The browser's group, learnt while the run goes on; for the stops, the
  # signal once page 1 is in and page 2 is being held back.
  while kill -0 "$pid" 2>/dev/null; do
    for g in $(browser_groups "$pid"); do
      [[ " $groups " == *" $g "* ]] || groups+=" $g"
    done
    if [[ "$end" != normal && -z "$signalled" && -n "$groups" ]] &&
      grep -q '^page 1:' "$dir/run.out" "$dir/run.err"; then
      sleep 0.3
      kill -TERM "$pid"
      if [[ "$end" == second ]]; then
        sleep 0.05
        kill -TERM "$pid" 2>/dev/null || true
      fi
      signalled=yes
    fi
    sleep 0.05
  done
  wait "$pid" || status=$?
  exited=$EPOCHREALTIME
  read -r live zombies < <(group_members $groups)
  local first_live=$live first_zombies=$zombies last_live=-1 last_zombie=-1 ms
  while :; do
    now=$EPOCHREALTIME
    read -r live zombies < <(group_members $groups)
    ms="$(awk -v a="$exited" -v b="$now" 'BEGIN { printf "%d", (b - a) * 1000 }')"
    ((live > 0)) && last_live=$ms
    ((zombies > 0)) && last_zombie=$ms
    ((live + zombies == 0 || ms >= 5000)) && break
    sleep 0.05
  done
  kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  site_pid=""
  local seen="none alive" gone="none left"
  ((last_live >= 0)) && seen="alive until ${last_live} ms"
  ((last_zombie >= 0)) && gone="unreaped until ${last_zombie} ms"
  ((live + zombies > 0)) && gone="$live live and $zombies zombies still there after 5 s"
  grep -q 'SIGTERM again' "$dir/run.err" && end="$end (stopped at once)"
  printf '%-7s exit %3s  groups:%s  at the exit: %s live, %s zombies; after it: %s, %s\n' \
    "$end" "$status" "${groups:- none}" "$first_live" "$first_zombies" "$seen" "$gone"
}

for end in normal sigterm second; do
  for ((i = 1; i <= runs; i++)); do
    run_once "$end" "$out/$end-$i"
  done
done
