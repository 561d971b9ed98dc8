// Turns the raw figures of scripts/bench.sh into its one markdown table.
//
//   node table.mjs bench.json peer.json rss.tsv run.err resultLines
//
// bench.json: Google Benchmark's JSON output; peer.json: peer.mjs's output;
// rss.tsv: "page harvesterKB browserKB browserProcesses epochSeconds" per
// harvested page; run.err: the standard error of `harvester run`.
import { readFileSync } from 'node:fs';

const [benchPath, peerPath, rssPath, runErrPath, resultLinesArg] = process.argv.slice(2);
const bench = JSON.parse(readFileSync(benchPath, 'utf8')).benchmarks;
const peer = JSON.parse(readFileSync(peerPath, 'utf8'));
const rss = readFileSync(rssPath, 'utf8')
  .split('\n')
  .filter(Boolean)
  .map((line) => line.split('\t').map(Number));
const runErr = readFileSync(runErrPath, 'utf8');

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
const ms = (b) => b.real_time * toMs[b.time_unit];
const fmt = (x, digits = 2) => (Number.isFinite(x) ? x.toFixed(digits) : 'n/a');
const verdict = (ok) => (ok === undefined ? '' : ok ? 'met' : '**not met**');

const rows = [];
const row = (measure, figure, target = '', ok) => rows.push([measure, figure, target, verdict(ok)]);

// The median of the repetitions of a harvest benchmark.
const median = (name, arg) =>
  bench.find((b) => b.run_name?.startsWith(`${name}/${arg}/`) && b.aggregate_name === 'median');

// 1. Every single-run benchmark (the text rules and the binding's walk).
for (const b of bench.filter((b) => b.run_type === 'iteration')) {
  if (b.name.startsWith('BM_Harvest')) continue;
  if (b.error_occurred) {
    row(b.name, `skipped: ${b.error_message}`);
    continue;
  }
  const parts = [`${fmt(ms(b), ms(b) < 0.01 ? 6 : 3)} ms`];
  if (b.bytes_per_second) parts.push(`${fmt(b.bytes_per_second / 1048576, 1)} MB/s`);
  if (b.round_trips !== undefined) parts.push(`${fmt(b.round_trips, 0)} round trips`);
  row(b.name, parts.join(', '));
}

// 2.-4. One result page: harvest, floor, peer.
const harvest = {};
for (const n of [20, 200]) {
  const h = median('BM_HarvestPage', n);
  const f = median('BM_HarvestFloor', n);
  const p = peer.pages[n];
  if (!h || !f) {
    row(`harvest of a ${n}-row page`, 'missing (see the benchmark output)');
    continue;
  }
  harvest[n] = h;
  row(`harvest of a ${n}-row page (median of ${h.repetitions}, snapshots taken out)`,
      `${fmt(ms(h))} ms, ${fmt(h.round_trips, 0)} round trips, ${fmt(h.rows, 0)} rows saved; ` +
        `snapshot ${fmt(h.snapshot_ms)} ms, ${fmt(h.snapshot_round_trips, 0)} round trips`);
  const w = median('BM_HarvestWalkOnly', n);
  if (w) {
    row(`binding's walk alone, ${n} rows (tables, rows, cell markup; no rules, no file)`,
        `${fmt(ms(w))} ms, ${fmt(w.round_trips, 0)} round trips (with the frame lookup)`);
  }
  row(`floor, ${n} rows (one evaluation of all cell markup)`, `${fmt(ms(f))} ms, ${fmt(f.round_trips, 0)} round trip`);
  // Each repetition times the floor right after its harvest; the median of
  // those ratios is the figure, the ratio of the two medians beside it.
  const perFloor = h.per_floor ?? ms(h) / ms(f);
  row(`harvest / floor, ${n} rows (median of the per-repetition ratios; ratio of the medians)`,
      `${fmt(perFloor)}; ${fmt(ms(h) / ms(f))}`, n === 200 ? '≤ 1.3' : '',
      n === 200 ? perFloor <= 1.3 : undefined);
  if (p) {
    row(`peer, ${n} rows (Playwright ${peer.playwright} $$eval, median of ${peer.runs})`, `${fmt(p.median_ms)} ms`);
    row(`harvest / peer, ${n} rows`, fmt(ms(h) / p.median_ms), '≤ 1.0', ms(h) / p.median_ms <= 1.0);
  }
}
if (harvest[20] && harvest[200]) {
  row('round trips, 20 rows vs 200 rows', `${fmt(harvest[20].round_trips, 0)} vs ${fmt(harvest[200].round_trips, 0)}`,
      'the same', harvest[20].round_trips === harvest[200].round_trips);
}

// 5. The whole run.
const summary = runErr.match(/harvested (\d+) pages, (\d+) rows, (\d+) snapshots, (\d+) rows not written, in ([\d.]+) s; the run rested at step (\d+)/);
if (!summary || rss.length === 0) {
  row('whole run', `failed: ${runErr.trim().split('\n').slice(-2).join(' / ')}`);
} else {
  const [pages, rowsSaved, , lost, seconds, step] = summary.slice(1).map(Number);
  const [first, last] = [rss[0], rss[rss.length - 1]];
  const span = last[4] - first[4];
  row('whole run, empty keyword, --delay-ms 0',
      `${pages} pages, ${rowsSaved} rows (${resultLinesArg} lines in Result.txt, ${lost} lost) in ${fmt(seconds, 1)} s, ` +
        `rested at step ${step}`, '≥ 50 pages', pages >= 50);
  row('pages / s, rows / s (whole run, with start-up and login)', `${fmt(pages / seconds)}, ${fmt(rowsSaved / seconds, 0)}`);
  if (rss.length > 1) {
    row('pages / s, rows / s (first to last page)',
        `${fmt((rss.length - 1) / span)}, ${fmt((rowsSaved - (rowsSaved / pages)) / span, 0)}`);
  }
  const mb = (kb) => kb / 1024;
  row('harvester RSS, first page → last page', `${fmt(mb(first[1]), 1)} → ${fmt(mb(last[1]), 1)} MB ` +
      `(growth ${fmt(mb(last[1] - first[1]), 1)} MB)`, '< 10 MB growth', last[1] - first[1] < 10 * 1024);
  // Least-squares slope of the browser's memory over the second half of the
  // run: its caches and script heap fill up over the first few dozen pages
  // and then hold; what still grows after that is a leak.
  const from = Math.min(Math.floor(rss.length / 2), rss.length - 2);
  const settled = rss.slice(from);
  const meanX = settled.reduce((s, r) => s + r[0], 0) / settled.length;
  const meanY = settled.reduce((s, r) => s + r[2], 0) / settled.length;
  const slope = settled.reduce((s, r) => s + (r[0] - meanX) * (r[2] - meanY), 0) /
    settled.reduce((s, r) => s + (r[0] - meanX) ** 2, 0);
  const maxBrowser = Math.max(...rss.map((r) => r[2]));
  row(`browser RSS (${last[3]} processes), first page → last page`,
      `${fmt(mb(first[2]), 1)} → ${fmt(mb(last[2]), 1)} MB, max ${fmt(mb(maxBrowser), 1)} MB; ` +
        `${fmt(slope, 0)} KB/page from page ${settled[0][0]} on`, 'not growing (≤ 100 KB/page)',
      slope <= 100);
}

console.log('| Measure | Figure | Target | |');
console.log('|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
