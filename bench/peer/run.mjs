// The peer of a whole run: one keyword searched on the demo site from the
// browser's start to its end, the way a Playwright script would do the
// harvester's job: the home page, the login form in frame "main", the search
// form, then on every result page the page size set to 20, the rows of the
// item table appended to a file, a JPEG of the browser area, and a click on
// the "다음" cell until there is none. It drives the same Debian Chromium as
// the harvester, with no flag of its own beyond Playwright's.
//
//   BENCH_SITE=http://127.0.0.1:PORT/ BENCH_USER=ID BENCH_PASSWORD=PW \
//     BENCH_KEYWORD=꽃남 BENCH_OUT=DIR node run.mjs
//
// Prints one JSON object: the seconds of each phase (start, home, login,
// search, pages, end), the total, and the pages and rows it read.
import { appendFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const site = process.env.BENCH_SITE;
const user = process.env.BENCH_USER;
const password = process.env.BENCH_PASSWORD;
const keyword = process.env.BENCH_KEYWORD ?? '꽃남';
const out = process.env.BENCH_OUT;
if (!site || !user || !password || !out) {
  console.error('run: BENCH_SITE, BENCH_USER, BENCH_PASSWORD and BENCH_OUT are required');
  process.exit(2);
}
const executablePath = process.env.BENCH_BROWSER || '/usr/bin/chromium-headless-shell';
mkdirSync(out, { recursive: true });

const phases = {};
let mark = performance.now();
const lap = (name) => {
  const now = performance.now();
  phases[name] = (now - mark) / 1000;
  mark = now;
};
const began = mark;

// Chromium refuses its sandbox to root.
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
// The browser has no business with the password: it gets it through the
// login form only.
const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => name !== 'BENCH_PASSWORD'));
const browser = await chromium.launch({ executablePath, args, env });
let pages = 0;
let rows = 0;
try {
  const page = await browser.newPage({ viewport: { width: 530, height: 634 } });
  lap('start');
  await page.goto(site, { waitUntil: 'load' });
  lap('home');

  const main = () => {
    const frame = page.frame({ name: 'main' });
    if (!frame) throw new Error('the site shows no frame "main"');
    return frame;
  };
  await main().fill('input[name=userid]', user);
  await main().fill('input[name=passwd]', password);
  // The form aims at the whole window: the frameset comes again, logged in.
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), main().click('input[value=로그인]')]);
  lap('login');

  await main().fill('input[name=qry]', keyword);
  await Promise.all([main().waitForNavigation({ waitUntil: 'load' }), main().click('img[alt=검색]')]);
  lap('search');

  const result = join(out, 'Result.txt');
  for (;;) {
    const frame = main();
    await frame.$eval('select[name=rc]', (select) => {
      select.value = '20';
    });
    const items = await frame.$$eval('table.list tr', (trs) =>
      trs.map((tr) => Array.from(tr.cells, (cell) => cell.innerText.trim())),
    );
    const saved = items.filter((cells) => /^\d+$/.test(cells[1] ?? '') && !/^\d+$/.test(cells[2] ?? ''));
    if (saved.length > 0) {
      appendFileSync(result, saved.map((cells) => cells.slice(1).join(',') + ',\r\n').join(''));
      await page.screenshot({ type: 'jpeg', quality: 80, path: join(out, `page${pages + 1}.jpg`) });
    }
    pages++;
    rows += saved.length;
    const next = await frame.$('td:text-is("다음")');
    if (!next) break;
    await Promise.all([frame.waitForNavigation({ waitUntil: 'load' }), next.click()]);
  }
  lap('pages');
} finally {
  await browser.close();
}
lap('end');
console.log(JSON.stringify({ phases, seconds: (performance.now() - began) / 1000, pages, rows }));
