#!/usr/bin/env bash
# A batch of 24 demo-site keywords on a site that answers each request after
# 150 ms (a real site's latency), searched with --jobs 1, 2, 4 and 8: the
# wall time, the speed-up over one worker, the harvester's peak resident
# memory, whether Result.txt is byte for byte the one-worker file, and what
# each added browser context costs (scripts/context-memory.sh). Prints one
# markdown table with each figure against its target.
#
#   scripts/bench-batch.sh
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_JOBS (default
# "1 2 4 8"), BENCH_KEEP=1 keeps the raw output and prints its folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")"
read -r -a jobs_list <<<"${BENCH_JOBS:-1 2 4 8}"
keywords=(꽃남 "카인과 아벨" 스타일 아이리스 선덕여왕 "내조의 여왕" 시티홀 "찬란한 유산"
  해운대 과속스캔들 워낭소리 추격자 국가대표 마더 박쥐 소녀시대 빅뱅 원더걸스 동방신기
  카라 샤이니 원피스 나루토 Gee)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target harvester harvester-demo-site harvester-context-memory >/dev/null

out="$(mktemp -d "${TMPDIR:-/tmp}/harvester-batch.XXXXXX")"
site_pid=""
cleanup() {
  [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  if [[ "${BENCH_KEEP:-0}" == 1 ]]; then echo "raw output kept in $out" >&2; else rm -rf "$out"; fi
}
trap cleanup EXIT

start_demo_site "$build/harvester-demo-site" "$out" bench --slow-ms 150 --access-log "$out/access.log"

args=()
for k in "${keywords[@]}"; do args+=(--keyword "$k"); done

# The harvester's peak resident memory (its own process, not the browser's).
peak_kb() {
  local pid=$1 peak=0 rss
  while kill -0 "$pid" 2>/dev/null; do
    rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)"
    ((rss > peak)) && peak=$rss
    sleep 0.05
  done
  echo "$peak"
}

declare -A seconds memory same
for jobs in "${jobs_list[@]}"; do
  echo "running the batch with --jobs $jobs..." >&2
  dir="$out/jobs$jobs"
  mkdir -p "$dir/shots"
  start=$EPOCHREALTIME
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" \
    exec "$build/harvester" run --site "$site_url" --user "$user" --delay-ms 0 \
    --snapshot-dir "$dir/shots" --jobs "$jobs" "${args[@]}") 2>"$dir/run.err" &
  pid=$!
  memory[$jobs]="$(peak_kb "$pid")"
  status=0
  wait "$pid" || status=$?
  seconds[$jobs]="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')"
  if ((status != 0)); then
    echo "--jobs $jobs exited with $status" >&2
    tail -5 "$dir/run.err" >&2
  fi
  if cmp -s "$dir/Result.txt" "$out/jobs${jobs_list[0]}/Result.txt"; then same[$jobs]=yes; else same[$jobs]=NO; fi
done

echo "measuring the browser's memory per context..." >&2
BUILD_DIR="$build" scripts/context-memory.sh 1 2 4 8 >"$out/contexts.txt"

first=${jobs_list[0]}
{
  echo "machine: $(nproc) cores, $("$build/harvester" --version 2>/dev/null | head -1)"
  echo
  echo "| --jobs | wall time | speed-up over --jobs $first | harvester peak RSS | Result.txt as --jobs $first |"
  echo "|---|---|---|---|---|"
  for jobs in "${jobs_list[@]}"; do
    speedup="$(awk -v a="${seconds[$first]}" -v b="${seconds[$jobs]}" 'BEGIN { printf "%.2f", a / b }')"
    printf '| %s | %s s | %s× | %.1f MB | %s |\n' "$jobs" "${seconds[$jobs]}" "$speedup" \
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
  if [[ -n "${seconds[4]:-}" && -n "${seconds[1]:-}" ]]; then
    s4="$(awk -v a="${seconds[1]}" -v b="${seconds[4]}" 'BEGIN { printf "%.2f", a / b }')"
    echo "| --jobs 4 at least 3× faster than --jobs 1 | ${s4}× | $(awk -v s="$s4" 'BEGIN { print (s >= 3) ? "yes" : "no" }') |"
  fi
  worst="$(awk 'NR > 2 && $5 != "" { if ($5 > w) w = $5 } END { print w + 0 }' "$out/contexts.txt")"
  echo "| each added context ≤ 60 MB of browser memory | at most ${worst} MB | $(awk -v w="$worst" 'BEGIN { print (w <= 60) ? "yes" : "no" }') |"
  if [[ -n "${memory[8]:-}" ]]; then
    mb="$(awk -v k="${memory[8]}" 'BEGIN { printf "%.1f", k / 1024 }')"
    echo "| harvester under 50 MB at --jobs 8 | ${mb} MB | $(awk -v m="$mb" 'BEGIN { print (m < 50) ? "yes" : "no" }') |"
  fi
}
