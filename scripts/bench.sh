#!/usr/bin/env bash
# Builds the Release binaries and runs every performance measurement of the
# project, then prints one markdown table:
#   - the cell text rules (Google Benchmark);
#   - the harvest of one result page (20 and 200 rows) in headless Chromium,
#     its round trips, the floor of one evaluation and the Playwright peer;
#   - a whole `harvester run --delay-ms 0` over every page of the
#     empty-keyword search, with the resident memory page by page;
#   - one keyword's whole run against the Playwright peer doing the same job
#     (scripts/bench-whole-run.sh);
#   - a batch of 96 keywords over workers (scripts/bench-batch.sh).
#
#   scripts/bench.sh
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_RUNS (runs whose
# median is taken for the peer, default 30), BENCH_KEEP=1 keeps the raw
# figures (JSON, RSS samples, the run's output) and prints their folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")"
runs="${BENCH_RUNS:-30}"
# Files in the demo catalogue: 120 result pages for the empty keyword. The
# one-page harvest benchmark builds its site with the same count.
catalogue=2400
browser=/usr/bin/chromium-headless-shell

# --- what the peer needs: Node.js and playwright-core (never a browser of
# its own: it drives the same Debian Chromium as the harvester).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq nodejs npm >/dev/null
fi
if [[ ! -d bench/peer/node_modules/playwright-core ]]; then
  (cd bench/peer && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

# --- Release build of the programs and the benchmark binary.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target harvester harvester-demo-site harvester_bench >/dev/null

scratch_folder bench

# --- 1-3: text rules, harvest of one page, floor (one process, one browser).
echo "running the micro-benchmarks and the one-page harvest..." >&2
"$build/bench/harvester_bench" --benchmark_out="$out/bench.json" --benchmark_out_format=json \
  >"$out/bench.txt" 2>"$out/bench.err" || {
  cat "$out/bench.err" >&2
  exit 1
}

# --- the demo site for the peer and the long run, with a fresh account.
start_demo_site "$build/harvester-demo-site" "$out" bench --access-log "$out/access.log" --items "$catalogue"

# --- 4: the peer.
echo "running the Playwright peer..." >&2
BENCH_SITE="$site_url" BENCH_USER="$user" BENCH_PASSWORD="$password" BENCH_RUNS="$runs" \
  BENCH_CATALOGUE="$catalogue" \
  BENCH_BROWSER="$browser" node bench/peer/peer.mjs >"$out/peer.json"

# --- 5: the whole run, with the resident memory of the harvester and of its
# browser (every process below it) after each page.
# One pass over /proc, so that a sample costs one process, not one per
# browser process: "page harvesterKB browserKB browserProcesses seconds".
sample() {
  awk -v root="$1" -v page="$2" -v t="$EPOCHREALTIME" '
    FNR == 1 { split(FILENAME, f, "/"); pid = f[3] }
    /^PPid:/ { parent[pid] = $2 }
    /^VmRSS:/ { rss[pid] = $2 }
    END {
      for (p in parent) {
        q = parent[p]
        while (q != root && (q in parent) && q > 1) q = parent[q]
        if (q == root) { total += rss[p]; n++ }
      }
      printf "%s\t%d\t%d\t%d\t%s\n", page, rss[root], total, n, t
    }' /proc/[0-9]*/status 2>/dev/null || true  # a process that ended meanwhile
}

echo "running the whole search..." >&2
mkdir -p "$out/run/shots"
mkfifo "$out/run.fifo"
(cd "$out/run" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$out/run" \
  exec "$build/harvester" run --site "$site_url" --user "$user" --keyword "" \
  --delay-ms 0 --snapshot-dir "$out/run/shots" --browser "$browser") 2>"$out/run.fifo" &
run_pid=$!
: >"$out/rss.tsv"
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$out/run.err"
  if [[ "$line" =~ ^page\ ([0-9]+): ]]; then
    sample "$run_pid" "${BASH_REMATCH[1]}" >>"$out/rss.tsv"
  fi
done <"$out/run.fifo"
run_status=0
wait "$run_pid" || run_status=$?
if ((run_status != 0)); then
  echo "harvester run exited with $run_status" >&2
  tail -5 "$out/run.err" >&2
fi
expected_rows="$(wc -l <"$out/run/Result.txt" 2>/dev/null || echo 0)"

# --- the table.
{
  echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
    "$(awk '/^MemTotal:/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo) memory," \
    "$("$browser" --version 2>/dev/null | head -1)"
  echo
  node bench/peer/table.mjs "$out/bench.json" "$out/peer.json" "$out/rss.tsv" "$out/run.err" "$expected_rows"
}

# --- 6: one keyword from the browser's start to its end, side by side with
# the Playwright peer doing the same job, phase by phase.
echo
BENCH_BUILD_DIR="$build" BENCH_KEEP="${BENCH_KEEP:-0}" scripts/bench-whole-run.sh

# --- 7: a batch over workers (--jobs 1, 4, 8) on a slow site, and the
# browser's memory per added context.
echo
BENCH_BUILD_DIR="$build" BENCH_KEEP="${BENCH_KEEP:-0}" scripts/bench-batch.sh
