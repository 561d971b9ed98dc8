#!/usr/bin/env bash
# A batch of 96 demo-site keywords (bench/batch-keywords.txt: 157 result
# pages, 1436 rows) on a site that answers each request after 150 ms (a real
# site's latency), searched with --jobs 1, 4 and 8, and with --jobs 8 over
# two local browsers (--browsers 2): the wall time, the
# speed-up over one worker, the harvester's peak resident memory, whether
# Result.txt is byte for byte the one-worker file, what the machine's cores
# spent on the batch (all processes: the harvester, its browser, the site)
# and so the shortest time those cores allow, the most requests the site had
# in flight at once, and what each added browser context costs
# (scripts/context-memory.sh). Prints one markdown table with each figure
# against its target.
#
#   scripts/bench-batch.sh
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_JOBS (default
# "1 4 8 8/2": JOBS or JOBS/BROWSERS), BENCH_KEEP=1 keeps the raw output and
# prints its folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")"
read -r -a jobs_list <<<"${BENCH_JOBS:-1 4 8 8/2}"
keywords_file="$PWD/bench/batch-keywords.txt"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target harvester harvester-demo-site harvester-context-memory >/dev/null

scratch_folder batch

# Busy and all jiffies of every core, from the first line of /proc/stat.
cpu_ticks() {
  # user nice system idle iowait irq softirq steal: time stolen by the host is
  # neither ours nor idle, so it counts in the total only.
  awk '/^cpu / { busy = $2 + $3 + $4 + $7 + $8; print busy, busy + $5 + $6 + $9; exit }' /proc/stat
}

# The most requests in flight at the site at once: each line of its access
# log is stamped when the answer went, 150 ms after the request came.
peak_in_flight() {
  awk '{
      split($1, d, "T"); split(d[2], t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
      print s - 0.15, 1; print s, -1
    }' "$1" | sort -k1,1g -k2,2g | awk '{ n += $2; if (n > m) m = n } END { print m + 0 }'
}

# The harvester's peak resident memory (its own process, not the browser's),
# read without a process of its own, so that the sampling costs the cores
# next to nothing.
peak_kb() {
  local pid=$1 peak=0 key value _
  while kill -0 "$pid" 2>/dev/null; do
    while read -r key value _; do
      [[ "$key" == VmRSS: ]] && ((value > peak)) && peak=$value
    done 2>/dev/null <"/proc/$pid/status" || true
    sleep 0.2
  done
  echo "$peak"
}

declare -A seconds memory same cores inflight
for jobs in "${jobs_list[@]}"; do
  workers="${jobs%/*}"
  spread=1
  [[ "$jobs" == */* ]] && spread="${jobs#*/}"
  echo "running the batch with --jobs $workers --browsers $spread..." >&2
  dir="$out/jobs${jobs/\//-}"
  mkdir -p "$dir/shots"
  # A site of its own for each run: its log holds that run's requests only.
  start_demo_site "$build/harvester-demo-site" "$dir" bench --slow-ms 150 --access-log "$dir/access.log"
  read -r busy0 all0 < <(cpu_ticks)
  start=$EPOCHREALTIME
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" \
    exec "$build/harvester" run --site "$site_url" --user "$user" --delay-ms 0 \
    --snapshot-dir "$dir/shots" --jobs "$workers" --browsers "$spread" \
    --keywords-file "$keywords_file") 2>"$dir/run.err" &
  pid=$!
  memory[$jobs]="$(peak_kb "$pid")"
  status=0
  wait "$pid" || status=$?
  seconds[$jobs]="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')"
  read -r busy1 all1 < <(cpu_ticks)
  kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  site_pid=""
  # Core-seconds: the busy share of all jiffies over the run, times its span.
  cores[$jobs]="$(awk -v b="$((busy1 - busy0))" -v a="$((all1 - all0))" -v s="${seconds[$jobs]}" \
    -v n="$(nproc)" 'BEGIN { printf "%.1f", (a > 0 ? b / a : 0) * n * s }')"
  inflight[$jobs]="$(peak_in_flight "$dir/access.log")"
  if ((status != 0)); then
    echo "--jobs $jobs exited with $status" >&2
    tail -5 "$dir/run.err" >&2
  fi
  if cmp -s "$dir/Result.txt" "$out/jobs${jobs_list[0]/\//-}/Result.txt"; then same[$jobs]=yes; else same[$jobs]=NO; fi
done

echo "measuring the browser's memory per context..." >&2
BUILD_DIR="$build" scripts/context-memory.sh 1 2 4 8 >"$out/contexts.txt"

first=${jobs_list[0]}
speedup() { awk -v a="${seconds[$first]}" -v b="${seconds[$1]}" 'BEGIN { printf "%.2f", a / b }'; }
{
  echo "machine: $(nproc) cores, $("$build/harvester" --version 2>/dev/null | head -1)"
  echo
  echo "| --jobs (/--browsers) | wall time | speed-up over --jobs $first | core-seconds (all processes) | shortest time the cores allow | requests in flight at most | harvester peak RSS | Result.txt as --jobs $first |"
  echo "|---|---|---|---|---|---|---|---|"
  for jobs in "${jobs_list[@]}"; do
    floor="$(awk -v c="${cores[$jobs]}" -v n="$(nproc)" 'BEGIN { printf "%.1f", c / n }')"
    printf '| %s | %s s | %s× | %s | %s s | %s | %.1f MB | %s |\n' "$jobs" "${seconds[$jobs]}" \
      "$(speedup "$jobs")" "${cores[$jobs]}" "$floor" "${inflight[$jobs]}" \
      "$(awk -v k="${memory[$jobs]}" 'BEGIN { print k / 1024 }')" "${same[$jobs]}"
  done
  echo
  echo "browser memory per added context (PSS summed over the browser's processes):"
  echo
  echo '```'
  cat "$out/contexts.txt"
  echo '```'
  echo
  echo "| target | measured | met |"
  echo "|---|---|---|"
  met() { awk -v x="$1" -v t="$2" 'BEGIN { print (x >= t) ? "yes" : "no" }'; }
  for pair in "4 3.2" "8 5" "8/2 5"; do
    read -r jobs target <<<"$pair"
    [[ -n "${seconds[$jobs]:-}" && -n "${seconds[1]:-}" ]] || continue
    # What the cores allow: the one-worker time over the core-seconds this
    # run needed spread over every core.
    cap="$(awk -v a="${seconds[1]}" -v c="${cores[$jobs]}" -v n="$(nproc)" \
      'BEGIN { printf "%.2f", (c > 0) ? a / (c / n) : 0 }')"
    label="--jobs ${jobs%/*}"
    [[ "$jobs" == */* ]] && label+=" --browsers ${jobs#*/}"
    echo "| $label at least ${target}× faster than --jobs 1 | $(speedup "$jobs")× (these $(nproc) cores allow at most ${cap}×) | $(met "$(speedup "$jobs")" "$target") |"
  done
  all_same=yes
  for jobs in "${jobs_list[@]}"; do [[ "${same[$jobs]}" == yes ]] || all_same=no; done
  echo "| Result.txt byte for byte the same with every --jobs | $all_same | $all_same |"
  worst="$(awk 'NR > 2 && $5 != "" { if ($5 > w) w = $5 } END { print w + 0 }' "$out/contexts.txt")"
  echo "| each added context ≤ 60 MB of browser memory | at most ${worst} MB | $(awk -v w="$worst" 'BEGIN { print (w <= 60) ? "yes" : "no" }') |"
  peak=0 at=""
  for jobs in "${jobs_list[@]}"; do
    if [[ "${memory[$jobs]}" -gt "$peak" ]]; then peak=${memory[$jobs]} at=$jobs; fi
  done
  mb="$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
  echo "| harvester under 50 MB (the most of any run: --jobs ${at/\// --browsers }) | ${mb} MB | $(awk -v m="$mb" 'BEGIN { print (m < 50) ? "yes" : "no" }') |"
}
