// The HTML book of a 16-generation ancestry (65,535 people, 4,681 charts)
// in headless Chromium: the same charts as the report at any place in the
// book, only the chart on screen drawn, its links, addresses, keys, search
// and print at that size.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  assertSameBoxes, expectedBoxes, indexCharts, launchBrowser, listPersons, makeBook, onPage, pdfPages,
  reportCharts, shownBoxes, sourceDir, tempDir, waitForChart,
} from './lib.mjs';

const generator = process.env.GEN_ANCESTRY ?? path.join(sourceDir, 'build/bench/gen_ancestry');

let browser;
let data;
let book;
let report;
let order;   // the charts' numbers in the book's order
let persons;
let ndxChart;

before(async () => {
  data = tempDir('large');
  const gedcom = path.join(data, 'anc16.ged');
  const made = spawnSync(generator, ['16', gedcom], { encoding: 'utf8' });
  assert.equal(made.status, 0, `${generator}: ${made.stderr}`);
  book = makeBook(gedcom);
  report = reportCharts(book.rpt);
  order = [...report.keys()];
  persons = listPersons(gedcom);
  ndxChart = indexCharts(fs.readFileSync(path.join(book.dir, 'pedigree.ndx'), 'latin1'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const dir of [book?.dir, data]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function withPage(address, body) {
  return onPage(browser, book.url + address, body);
}

const go = (page, address) => page.evaluate((a) => { location.hash = a; }, address);

describe('the book of a large ancestry', () => {
  it('shows the report\'s charts at every part of the book, drawing only the one on screen', async () => {
    assert.equal(order.length, 4681);
    await withPage('', async (page) => {
      await waitForChart(page, order[0]);
      assertSameBoxes(await shownBoxes(page), expectedBoxes(report.get(order[0]), persons));
      // Every 97th chart and the last.
      const sample = order.filter((_, place) => place % 97 === 0 || place === order.length - 1);
      for (const number of sample) {
        await go(page, `#chart-${number}`);
        await waitForChart(page, number);
        assertSameBoxes(await shownBoxes(page), expectedBoxes(report.get(number), persons), `chart ${number}`);
        assert.equal(await page.locator('.box').count(), 15, `boxes in the page on chart ${number}`);
      }
    });
  });

  it('follows continuations into the deepest charts and goes back along them', async () => {
    await withPage('', async (page) => {
      // From chart 1, the continuation of no. 8 four times: each chart's
      // number 1 is the box it was continued from.
      const line = [order[0]];
      for (let step = 0; step < 4; ++step) {
        const here = report.get(line.at(-1));
        const next = await page.getAttribute('#box-8 a.continuation', 'data-chart');
        assert.equal(report.get(Number(next)).get(1).rin, here.get(8).rin);
        await page.click('#box-8 a.continuation');
        await waitForChart(page, Number(next));
        line.push(Number(next));
      }
      // Chart 1's father's father's line ends in the last generation: no
      // continuation there.
      assert.equal(await page.locator('#box-8 a.continuation').count(), 0);
      for (const number of line.slice(0, -1).reverse()) {
        await page.goBack();
        await waitForChart(page, number);
      }
    });
  });

  it('opens a person\'s chart from a deep link, and PageDown and PageUp move through the book\'s order', async () => {
    // The last person of the file and one of the middle, by cross-reference.
    const rins = [persons.byRin.size, Math.floor(persons.byRin.size / 2)];
    for (const rin of rins) {
      await withPage(`#${persons.byRin.get(rin).xref}`, async (page) => {
        await waitForChart(page, ndxChart.get(rin));
        assert.equal(await page.locator(`#view .box[data-rin="${rin}"]:not(.repeat)`).count(), 1);
      });
    }
    const places = [0, 1, 2000, order.length - 2];
    await withPage('', async (page) => {
      for (const place of places) {
        await go(page, `#chart-${order[place]}`);
        await waitForChart(page, order[place]);
        await page.focus('#box-1');
        await page.keyboard.press('PageDown');
        await waitForChart(page, order[place + 1]);
        await page.keyboard.press('PageUp');
        await waitForChart(page, order[place]);
      }
    });
  });

  it('finds a name among 65,535 and lists at most 50 of many', async () => {
    await withPage('', async (page) => {
      await page.keyboard.press('/');
      // The last person's name, whole: every result holds its words.
      const words = persons.byRin.get(persons.byRin.size).name.toLowerCase().split(' ');
      await page.keyboard.type(words.join(' '));
      await page.waitForSelector('#search-results li a');
      const listed = await page.$$eval('#search-results li', (items) => items.map((li) => li.textContent));
      assert.ok(listed.length >= 1 && listed.length <= 50, `${listed.length} results`);
      for (const line of listed) {
        assert.ok(words.every((w) => line.toLowerCase().includes(w)), `${line} for ${words.join(' ')}`);
      }
      // One letter: thousands found, 50 listed.
      await page.fill('#search', 'a');
      await page.waitForFunction(() => document.querySelectorAll('#search-results li').length === 50);
      const found = Number(/^(\d+) names found/.exec(await page.textContent('#search-status'))?.[1]);
      assert.ok(found > 1000, `${found} found`);
    });
  });

  it('prints a chart of the book on one landscape page', async () => {
    for (const number of [order[0], order.at(-1)]) {
      await withPage(`#chart-${number}`, async (page) => {
        await waitForChart(page, number);
        const pdf = await page.pdf({ format: 'Letter', landscape: true, preferCSSPageSize: true });
        assert.equal(pdfPages(pdf), 1, `chart ${number}`);
      });
    }
  });
});
