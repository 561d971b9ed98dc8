#!/usr/bin/env bash
# What `harvester report` costs on large archives: 10,000 rows of one result
# page, and 50,000 rows over 2,500 pages with a picture each (every row new:
# the first run, the report with the most to show). Each picture is a real
# snapshot of the demo site, taken once by a harvest at the start. For each
# archive and each harvester given: the report's size against the target
# (pictures x 30 KB + rows x 0.5 KB), its time and the harvester's peak
# resident memory (/usr/bin/time -v), and how long headless Chromium takes,
# once started, to show its top (its first paint with text) and to load it
# whole (bench/report/show_report.cpp).
#
#   scripts/bench-report.sh [HARVESTER ...]
#
# Without arguments it measures BENCH_BUILD_DIR/harvester; give another
# binary (main's, say) to measure it on the same archives. Environment:
# BENCH_BUILD_DIR (default build), BENCH_CASES (default "10000x1 50000x2500":
# ROWSxPAGES), BENCH_KEEP=1 keeps the raw output and prints its folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${BENCH_BUILD_DIR:-build}")"
read -r -a cases <<<"${BENCH_CASES:-10000x1 50000x2500}"
harvesters=("$@")
[[ ${#harvesters[@]} -eq 0 ]] && harvesters=("$build/harvester")

cmake --build "$build" -j2 --target harvester harvester-demo-site harvester-report-archive \
  harvester-report-show >/dev/null

scratch_folder report

# One real snapshot of the demo site: the picture every page of the archives
# carries.
echo "taking a snapshot of the demo site..." >&2
mkdir -p "$out/harvest/shots"
start_demo_site "$build/harvester-demo-site" "$out" bench
(cd "$out/harvest" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$out/harvest" \
  "$build/harvester" run --site "$site_url" --user "$user" --keyword "꽃남" --max-pages 1 \
  --snapshot-dir shots) >"$out/harvest.err" 2>&1 || { cat "$out/harvest.err" >&2; exit 1; }
kill "$site_pid" && wait "$site_pid" 2>/dev/null || true
site_pid=""
picture="$(find "$out/harvest/shots" -name '*.jpg' | sort | head -1)"
[[ -n "$picture" ]] || { echo "the harvest took no snapshot" >&2; exit 1; }
echo "the picture: $(stat -c %s "$picture") bytes" >&2

printf '| archive | harvester | report | target | time | peak RSS | Chromium: top shown / loaded |\n'
printf '|---|---|---|---|---|---|---|\n'
for c in "${cases[@]}"; do
  rows="${c%x*}" pages="${c#*x}"
  dir="$out/$c"
  mkdir -p "$dir"
  echo "making an archive of $rows rows over $pages pages..." >&2
  (cd "$dir" && "$build/bench/harvester-report-archive" runs.db "$rows" "$pages" "$picture" shots)
  target=$(((pages * 30 + rows / 2) * 1024))
  for h in "${harvesters[@]}"; do
    echo "reporting with $h..." >&2
    # From another folder than the run's.
    (cd "$out" && /usr/bin/time -v "$h" report --archive "$dir/runs.db" --out "$dir/report.html") \
      >/dev/null 2>"$dir/time.txt" || { cat "$dir/time.txt" >&2; exit 1; }
    seconds="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')"
    rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")"
    size="$(stat -c %s "$dir/report.html")"
    read -r paint load < <("$build/bench/harvester-report-show" "$dir/report.html" || echo -1000 -1000)
    printf '| %s rows, %s pages | %s | %.1f MB | %.1f MB | %.1f s | %d MB | %.1f s / %.1f s |\n' \
      "$rows" "$pages" "$h" "$(echo "$size / 1048576" | bc -l)" \
      "$(echo "$target / 1048576" | bc -l)" "$seconds" "$((rss / 1024))" \
      "$(echo "$paint / 1000" | bc -l)" "$(echo "$load / 1000" | bc -l)"
    rm -f "$dir/report.html"
  done
done
