// The peer of the harvest benchmark: the same result pages of the demo site,
// on the same Chromium binary, read the way Playwright's documentation
// recommends (one $$eval over the rows), timed as the median of N runs.
//
//   BENCH_SITE=http://127.0.0.1:PORT/ BENCH_USER=ID BENCH_PASSWORD=PW node peer.mjs
//
// Optional: BENCH_ROWS (default "20,200"), BENCH_RUNS (default 30),
// BENCH_CATALOGUE (items in the site's catalogue, default 600),
// BENCH_BROWSER (default /usr/bin/chromium-headless-shell).
// Prints one JSON object on standard output.
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const site = process.env.BENCH_SITE;
const user = process.env.BENCH_USER;
const password = process.env.BENCH_PASSWORD;
if (!site || !user || !password) {
  console.error('peer: BENCH_SITE, BENCH_USER and BENCH_PASSWORD are required');
  process.exit(2);
}
const rowCounts = (process.env.BENCH_ROWS || '20,200').split(',').map(Number);
const runs = Number(process.env.BENCH_RUNS || 30);
const catalogue = Number(process.env.BENCH_CATALOGUE || 600);
const executablePath = process.env.BENCH_BROWSER || '/usr/bin/chromium-headless-shell';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Chromium refuses its sandbox to root.
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, args });
try {
  const page = await browser.newPage({ viewport: { width: 530, height: 634 } });
  // The login form's request, through the page's context so that it keeps
  // the session cookie; the password goes nowhere else.
  const login = await page.request.post(new URL('login.jsp', site).href, {
    form: { userid: user, passwd: password },
  });
  if (!login.ok()) throw new Error(`login answered ${login.status()}`);
  await page.goto(site);
  const main = page.frame({ name: 'main' });
  if (!main) throw new Error('the site shows no frame "main"');

  const playwright = JSON.parse(
    readFileSync(new URL('./node_modules/playwright-core/package.json', import.meta.url), 'utf8'),
  ).version;
  const result = { browser: browser.version(), playwright, runs, pages: {} };
  for (const rows of rowCounts) {
    // The last page of the empty-keyword search, as the harvest benchmark.
    const url = new URL(`zorvik/search.jsp?qry=&start=${catalogue - rows}&rc=${rows}`, site).href;
    await main.goto(url, { waitUntil: 'load' });
    const read = () =>
      main.$$eval('tr', (trs) => trs.map((tr) => Array.from(tr.cells, (cell) => cell.innerHTML)));
    const first = await read();
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      const got = await read();
      times.push(performance.now() - t0);
      if (got.length !== first.length) throw new Error('the page changed between runs');
    }
    const listRows = first.filter((cells) => cells.length === 5 && /^\d+$/.test(cells[1])).length;
    result.pages[rows] = {
      median_ms: median(times),
      min_ms: Math.min(...times),
      rows: listRows,
      cells: first.reduce((n, cells) => n + cells.length, 0),
    };
    if (listRows !== rows) throw new Error(`read ${listRows} item rows of ${rows}`);
  }
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}
