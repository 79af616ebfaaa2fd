// HTML books of other families in headless Chromium: the made-up royal
// house of the benchmarks and the real exported files beside the project
// (../shared/data, or PEDIGREE_SHARED_DATA; skipped when absent).  Each opens from file:// with no
// request and no script error, shows every chart of the report with the
// same people, and has no serious accessibility violation on chart 1.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  assertSameBoxes, axeViolations, expectedBoxes, launchBrowser, listPersons, makeBook, onPage, reportCharts,
  shownBoxes, sourceDir, tempDir, waitForChart,
} from './lib.mjs';

const generator = process.env.GEN_ROYAL ?? path.join(sourceDir, 'build/bench/gen_royal');
const shared = process.env.PEDIGREE_SHARED_DATA ?? path.join(sourceDir, '../shared/data');

let browser;
let data;

before(async () => {
  data = tempDir('files');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (data) fs.rmSync(data, { recursive: true, force: true });
});

async function checkBook(gedcom) {
  const book = makeBook(gedcom);
  try {
    const report = reportCharts(book.rpt);
    const persons = listPersons(gedcom);
    await onPage(browser, book.url, async (page) => {
      for (const [number, chart] of report) {
        await page.evaluate((n) => { location.hash = `#chart-${n}`; }, number);
        await waitForChart(page, number);
        assertSameBoxes(await shownBoxes(page), expectedBoxes(chart, persons), `${path.basename(gedcom)}, chart ${number}`);
      }
      await page.evaluate(() => { location.hash = ''; });
      await page.waitForSelector('#view section#chart');
      assert.deepEqual(await axeViolations(page), [], `${path.basename(gedcom)}, chart 1`);
    });
  } finally {
    fs.rmSync(book.dir, { recursive: true, force: true });
  }
}

describe('books of other families', () => {
  it('the royal house of the benchmarks', async () => {
    const gedcom = path.join(data, 'royal.ged');
    const made = spawnSync(generator, ['1', gedcom], { encoding: 'utf8' });
    assert.equal(made.status, 0, `${generator}: ${made.stderr}`);
    await checkBook(gedcom);
  });

  const real = fs.existsSync(shared) ? fs.readdirSync(shared).filter((f) => /\.ged$/i.test(f)).sort() : [];
  it('the real exported files', { skip: real.length ? false : `no ${shared}` }, async () => {
    for (const name of real) {
      const persons = listPersons(path.join(shared, name));
      if (persons.byRin.size === 0) continue; // no chart to show
      await checkBook(path.join(shared, name));
    }
  });
});
