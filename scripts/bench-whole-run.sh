#!/usr/bin/env bash
# One keyword searched from the browser's start to its end (9 result pages,
# 167 rows on a catalogue of 2000), by `harvester run --delay-ms 0` and by
# the Playwright peer (bench/peer/run.mjs) on the same Chromium, side by side:
# the runs alternate, BENCH_WHOLE_RUNS each (default 7), and the medians are
# compared. Prints where the time goes, phase by phase, and the ratio against
# its target.
#
#   scripts/bench-whole-run.sh
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_WHOLE_RUNS,
# BENCH_KEEP=1 keeps the raw output and prints its folder. Needs the peer's
# node_modules (scripts/bench.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-site.sh
build="$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")"
runs="${BENCH_WHOLE_RUNS:-7}"
browser=/usr/bin/chromium-headless-shell
keyword=꽃남

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target harvester harvester-demo-site >/dev/null

scratch_folder whole

start_demo_site "$build/harvester-demo-site" "$out" bench --items 2000 --access-log "$out/access.log"

# The harvester's phases, from its log lines stamped as they come: the home
# page (step 10) after the browser's start, the login (step 20), the search
# (the first result page, step 30), the pages, and its end after the summary.
harvester_once() {
  local dir=$1 start
  mkdir -p "$dir/shots"
  start=$EPOCHREALTIME
  (cd "$dir" && HARVESTER_PASSWORD="$password" XDG_CONFIG_HOME="$dir" \
    exec "$build/harvester" run --site "$site_url" --user "$user" --keyword "$keyword" \
    --delay-ms 0 --verbose --snapshot-dir "$dir/shots" --browser "$browser") 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$dir/log"
  awk -v start="$start" -v end="$EPOCHREALTIME" -v rows="$(wc -l <"$dir/Result.txt")" '
    /nStep:\[10\]/ && !home { home = $1 }
    /nStep:\[20\]/ && !login { login = $1 }
    /nStep:\[30\]/ && !search { search = $1 }
    / harvested [0-9]+ pages/ { pages = $1; n = $3 }
    END {
      printf "{\"phases\":{\"start+home\":%.4f,\"login\":%.4f,\"search\":%.4f,\"pages\":%.4f,\"end\":%.4f},",
        home - start, login - home, search - login, pages - search, end - pages
      printf "\"seconds\":%.4f,\"pages\":%d,\"rows\":%d}\n", end - start, n, rows
    }' "$dir/log"
}

peer_once() {
  local dir=$1
  BENCH_SITE="$site_url" BENCH_USER="$user" BENCH_PASSWORD="$password" BENCH_KEYWORD="$keyword" \
    BENCH_OUT="$dir" BENCH_BROWSER="$browser" node bench/peer/run.mjs
}

echo "running the whole run of \"$keyword\", harvester and peer in turn, $runs times each..." >&2
: >"$out/harvester.jsonl"
: >"$out/peer.jsonl"
for i in $(seq "$runs"); do
  harvester_once "$out/h$i" >>"$out/harvester.jsonl"
  peer_once "$out/p$i" >>"$out/peer.jsonl"
done

node - "$out/harvester.jsonl" "$out/peer.jsonl" <<'EOF'
const { readFileSync } = require('node:fs');
const [hPath, pPath] = process.argv.slice(2);
const load = (p) => readFileSync(p, 'utf8').split('\n').filter(Boolean).map(JSON.parse);
const h = load(hPath);
const p = load(pPath);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (s) => `${(s * 1000).toFixed(0)} ms`;
for (const r of [...h, ...p]) {
  if (r.pages !== h[0].pages || r.rows !== h[0].rows) {
    console.error(`the runs disagree: ${JSON.stringify(r)} against ${JSON.stringify(h[0])}`);
    process.exit(1);
  }
}
// The peer's start and home page as one, to match what the harvester's log
// can tell apart.
for (const r of p) {
  r.phases['start+home'] = r.phases.start + r.phases.home;
}
const phases = ['start+home', 'login', 'search', 'pages', 'end'];
const hm = median(h.map((r) => r.seconds));
const pm = median(p.map((r) => r.seconds));
console.log(`| whole run of one keyword, ${h[0].pages} pages, ${h[0].rows} rows (median of ${h.length} each, alternating) | harvester | peer |`);
console.log('|---|---|---|');
for (const phase of phases) {
  console.log(`| ${phase} | ${ms(median(h.map((r) => r.phases[phase])))} | ${ms(median(p.map((r) => r.phases[phase])))} |`);
}
console.log(`| total | ${ms(hm)} | ${ms(pm)} |`);
console.log('');
console.log('| target | measured | met |');
console.log('|---|---|---|');
const ratio = hm / pm;
console.log(`| whole run at most 0.6× the peer's | ${ratio.toFixed(3)}× | ${ratio <= 0.6 ? 'yes' : 'no'} |`);
EOF
