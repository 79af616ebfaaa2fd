// What the browser tests share: running the built program in a fresh
// directory, reading its chart report back, and a headless Chromium of the
// system's own whose pages may load nothing but the book's file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pedigree = process.env.PEDIGREE_BIN ?? path.join(sourceDir, 'build/pedigree');

// The suite's clock: noon on 15 June 2026 unless one is given from outside,
// so that no book depends on the day the tests run.
const epoch = process.env.SOURCE_DATE_EPOCH ?? String(Date.UTC(2026, 5, 15, 12) / 1000);

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `pedigree-${prefix}-`));
}

// Runs the program with ARGS in DIR; a status not in OK fails the test
// with what it wrote.
export function runPedigree(dir, args, ok = [0]) {
  const r = spawnSync(pedigree, args, {
    cwd: dir, encoding: 'utf8', maxBuffer: 1 << 28,
    env: { ...process.env, SOURCE_DATE_EPOCH: epoch }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  if (!ok.includes(r.status)) {
    throw new Error(`pedigree ${args.join(' ')} exited with ${r.status ?? r.signal}:\n${r.stderr}`);
  }
  return r;
}

// Makes the HTML book of GEDCOM in a fresh directory: { dir, url, rpt }
// with the text of pedigree.rpt written beside it.
export function makeBook(gedcom) {
  const dir = tempDir('book');
  const base = path.basename(gedcom).replace(/\.[^.]*$/, '');
  runPedigree(dir, ['--html', gedcom]);
  return {
    dir, url: pathToFileURL(path.join(dir, `${base}.html`)).href,
    rpt: fs.readFileSync(path.join(dir, 'pedigree.rpt'), 'latin1'),
  };
}

// The charts of a report: Map chart number -> Map position -> { name, rin }.
// A box's first line reads "<position> -<name>-<rin>---" (a line may hold
// the head of one box and the text of another beside it).
export function reportCharts(rpt) {
  const charts = new Map();
  for (const page of rpt.split('\f')) {
    const number = /Chart no\. (\d+)/.exec(page);
    if (!number) continue;
    const boxes = new Map();
    for (const m of page.matchAll(/(?:^|[\s|])(\d{1,2}) -(.+?)-(\d+)-{2,}/gm)) {
      boxes.set(Number(m[1]), { name: m[2], rin: Number(m[3]) });
    }
    charts.set(Number(number[1]), boxes);
  }
  return charts;
}

// PEDIGREE_CHROMIUM, or chromium (or chromium-browser) on PATH; null if none.
export function chromiumPath() {
  if (process.env.PEDIGREE_CHROMIUM) return process.env.PEDIGREE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH ?? '').split(':')) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

// A headless Chromium with a new empty profile and nothing that calls home.
// As root Chromium's sandbox cannot start, so it is turned off there only.
export async function launchBrowser() {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath() ?? 'chromium',
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new page of CONTEXT on which every request but the one for the file of
// URL (any fragment) is refused and recorded in `refused`; web sockets too.
export async function guardedPage(context, url) {
  const own = url.replace(/#.*/, '');
  const refused = [];
  const page = await context.newPage();
  await page.route('**/*', (route) => {
    const asked = route.request().url();
    if (asked.replace(/#.*/, '') === own) return route.continue();
    refused.push(asked);
    return route.abort('blockedbyclient');
  });
  await page.routeWebSocket(/.*/, (ws) => {
    refused.push(ws.url());
    return ws.close();
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { page, refused, errors };
}

// `pedigree --list GEDCOM`: Map RIN -> { xref, name } with the names as
// the listing gives them, and Map cross-reference (without its @s) -> RIN; empty for a file of
// nobody (status 1).
export function listPersons(gedcom) {
  const dir = tempDir('list');
  try {
    const { stdout } = runPedigree(dir, ['--list', gedcom], [0, 1]);
    const byRin = new Map();
    const rinOf = new Map();
    for (const line of stdout.split('\n').slice(1)) {
      const m = /^\s*(\d+)\s+@([^@]+)@\s+(.*?)(?:\s{2,}|\s*$)/.exec(line);
      if (!m) continue;
      byRin.set(Number(m[1]), { xref: m[2], name: m[3] });
      rinOf.set(m[2], Number(m[1]));
    }
    return { byRin, rinOf };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The chart of pedigree.ndx's line for each RIN: Map RIN -> chart.
export function indexCharts(ndx) {
  const charts = new Map();
  for (const m of ndx.matchAll(/^\S.*?\s(\d+)\s+(\d+)\s/gm)) {
    if (!charts.has(Number(m[1]))) charts.set(Number(m[1]), Number(m[2]));
  }
  return charts;
}

// Opens URL on a guarded page of BROWSER, waits for what it shows and
// hands the page to BODY; then nothing may have been asked for but the
// file, and the page's script may have thrown nothing.
export async function onPage(browser, url, body) {
  const { page, refused, errors } = await guardedPage(browser.context, url);
  try {
    await page.goto(url);
    await page.waitForSelector('#view section');
    await body(page);
  } finally {
    await page.close();
  }
  assert.deepEqual(refused, [], 'requests other than the file itself');
  assert.deepEqual(errors, [], 'errors of the page script');
}

// The number of the chart on screen (null for none).
export async function shownChart(page) {
  const n = await page.$eval('#view section#chart', (s) => s.dataset.chart).catch(() => null);
  return n === null ? null : Number(n);
}

export async function waitForChart(page, number) {
  await page.waitForSelector(`#view section#chart[data-chart="${number}"]`, { timeout: 10000 });
}

// The filled boxes of the chart on screen, one line a box in slot order:
// "<slot> <rin> <name>", the name as the box shows it less a "-RIN" the
// book adds after it.
export async function shownBoxes(page) {
  return page.$$eval('#view section#chart .box[data-rin]', (nodes) => nodes
    .map((b) => {
      const rin = b.dataset.rin;
      const name = (b.querySelector('.name')?.textContent ?? '').replace(new RegExp(`-${rin}$`), '');
      return [Number(b.dataset.slot), `${b.dataset.slot} ${rin} ${name}`];
    })
    .sort((a, b) => a[0] - b[0]).map((b) => b[1]));
}

// The same lines for a chart of reportCharts, with the names of PERSONS
// (listPersons), which the report cuts to fit its boxes.
export function expectedBoxes(reportChart, persons) {
  return [...reportChart].sort((a, b) => a[0] - b[0]).map(([slot, { name, rin }]) => {
    const listed = persons.byRin.get(rin)?.name ?? `(RIN ${rin} not listed)`;
    if (!listed.startsWith(name.trim())) throw new Error(`report's ${name} is not ${listed}`);
    return `${slot} ${rin} ${listed}`;
  });
}

// Asserts that the boxes on screen (shownBoxes) are EXPECTED (expectedBoxes).
// The listing shortens a long name as the text chart does, word by word
// ("Multimed" for "Multimedia"); the book shows it whole: a name on screen
// whose words begin with the listing's words, as many, is the same name.
export function assertSameBoxes(shown, expected, message) {
  const words = (line) => line.split(' ');
  const same = shown.map((line, k) => {
    const want = expected[k];
    if (want === undefined || line === want) return line;
    const [a, b] = [words(line), words(want)];
    return a.length === b.length && a[0] === b[0] && a[1] === b[1] &&
      a.every((w, i) => w.startsWith(b[i])) ? want : line;
  });
  assert.deepEqual(same, expected, message);
}

// The text of a PDF by pdftotext (poppler-utils, from ./install-deps);
// null where it is not installed.
export function pdfText(pdf) {
  const r = spawnSync('pdftotext', ['-layout', '-', '-'], { input: pdf, encoding: 'utf8' });
  return r.error ? null : r.stdout;
}

// The pages of a PDF as Chromium writes it.
export function pdfPages(pdf) {
  return pdf.toString('latin1').match(/\/Type\s*\/Page(?![s\w])/g)?.length ?? 0;
}

// The serious and critical violations axe-core finds in PAGE, one line each.
const axeSource = fs.readFileSync(path.join(sourceDir, 'tests/browser/node_modules/axe-core/axe.min.js'), 'utf8');
export async function axeViolations(page) {
  // Evaluated by the driver, so that the page's content policy does not
  // stop it.
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document);
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}
