// The sample family's HTML book in headless Chromium: the same charts as
// the chart report, its links, addresses, history, keys, print and
// accessibility, and no request for anything but the file itself.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  assertSameBoxes, axeViolations, expectedBoxes, indexCharts, launchBrowser, listPersons, makeBook,
  onPage, pdfPages, pdfText, reportCharts, shownBoxes, shownChart, sourceDir, waitForChart,
} from './lib.mjs';

const gedcom = path.join(sourceDir, 'examples/family.ged');

let browser;
let book;
let report;
let persons;

before(async () => {
  book = makeBook(gedcom);
  report = reportCharts(book.rpt);
  persons = listPersons(gedcom);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (book) fs.rmSync(book.dir, { recursive: true, force: true });
});

function withPage(address, body) {
  return onPage(browser, book.url + address, body);
}

// The slots of the boxes on screen whose links lead to other charts:
// [{ slot, chart, kind }] for continuation and repeat links.
async function chartLinks(page) {
  return page.$$eval('#view section#chart .box a[data-chart]', (links) => links.map((a) => ({
    slot: Number(a.closest('.box').dataset.slot), chart: Number(a.dataset.chart),
    kind: a.classList.contains('continuation') ? 'continuation' : 'repeat',
  })));
}

describe('the sample book', () => {
  it('shows every chart of the report, chart 1 first, with the same people in the same boxes', async () => {
    assert.equal(report.size, 13);
    await withPage('', async (page) => {
      await waitForChart(page, 1);
      assertSameBoxes(await shownBoxes(page), expectedBoxes(report.get(1), persons));
      for (const [number, chart] of report) {
        await page.evaluate((n) => { location.hash = `#chart-${n}`; }, number);
        await waitForChart(page, number);
        assertSameBoxes(await shownBoxes(page), expectedBoxes(chart, persons), `chart ${number}`);
      }
    });
  });

  it('follows a continuation to the chart whose number 1 the box holds, and back and forward', async () => {
    await withPage('', async (page) => {
      await waitForChart(page, 1);
      const links = (await chartLinks(page)).filter((l) => l.kind === 'continuation');
      // Five great-grandparents of chart 1 go on: charts 2 to 6.
      assert.deepEqual(links.map((l) => l.chart), [2, 3, 4, 5, 6]);
      for (const link of links) {
        assert.equal(report.get(link.chart).get(1).rin, report.get(1).get(link.slot).rin);
      }
      await page.click('#box-8 a.continuation');
      await waitForChart(page, 2);
      await page.click('#box-8 a.continuation');
      await waitForChart(page, 7);
      assert.equal(new URL(page.url()).hash, '#chart-7');
      await page.goBack();
      await waitForChart(page, 2);
      await page.goBack();
      await waitForChart(page, 1);
      await page.goForward();
      await waitForChart(page, 2);
    });
  });

  it('follows a repeated person and the note on number 1 to the chart where they stand in full', async () => {
    // Chart 3's numbers 4 and 5 are chart 2's numbers 6 and 7.
    await withPage('#chart-3', async (page) => {
      await waitForChart(page, 3);
      const repeats = (await chartLinks(page)).filter((l) => l.kind === 'repeat');
      assert.deepEqual(repeats.map((l) => [l.slot, l.chart]), [[4, 2], [5, 2]]);
      await page.click('#box-5 a.repeat-link');
      await waitForChart(page, 2);
      assert.equal(report.get(2).get(7).rin, report.get(3).get(5).rin);
      // Back on chart 3, Enter on the repeated box follows its link.
      await page.goBack();
      await waitForChart(page, 3);
      await page.focus('#box-4');
      await page.keyboard.press('Enter');
      await waitForChart(page, 2);
    });
    // Chart 2's number 1 is number 8 of chart 1.
    await withPage('#chart-2', async (page) => {
      await waitForChart(page, 2);
      await page.click('#view .first-note a.first-link');
      await waitForChart(page, 1);
      assert.equal(report.get(1).get(8).rin, report.get(2).get(1).rin);
    });
  });

  // Tobias Northwyck (RIN 50) stands on chart 3 as no. 12 and again as
  // number 1 of chart 10; Marigold (RIN 9) on charts 1 and 3; RIN 99 only
  // on the last chart.  Their charts are the index's.
  const people = [50, 9, 99];
  const indexChart = () => indexCharts(fs.readFileSync(path.join(book.dir, 'pedigree.ndx'), 'latin1'));
  // The RIN and whether it is a repeat of the box that has the focus.
  const focusedBox = (page) => page.evaluate(() => {
    const box = document.activeElement;
    return `${box?.dataset?.rin} ${box?.classList?.contains('repeat')}`;
  });

  it('opens the chart that a deep link names, for a chart and for a person', async () => {
    const charts = indexChart();
    const cases = [['#chart-10', 10], ['#chart-13', 13]];
    for (const rin of people) cases.push([`#${persons.byRin.get(rin).xref}`, charts.get(rin), rin]);
    cases.push([`#@${persons.byRin.get(50).xref}@`, charts.get(50), 50]);
    for (const [address, chart, rin] of cases) {
      await withPage(address, async (page) => {
        await waitForChart(page, chart);
        if (rin) assert.equal(await page.locator(`#view .box[data-rin="${rin}"]:not(.repeat)`).count(), 1);
      });
    }
    // Reached from another chart, the focus is on the person's own box.
    await withPage('', async (page) => {
      for (const rin of people) {
        await page.evaluate((xref) => { location.hash = `#${xref}`; }, persons.byRin.get(rin).xref);
        await waitForChart(page, charts.get(rin));
        assert.equal(await focusedBox(page), `${rin} false`, `RIN ${rin}`);
      }
    });
    // A chart the book does not have, a person it does not know: no chart,
    // and a way back to chart 1.
    for (const address of ['#chart-99', '#I9999']) {
      await withPage(address, async (page) => {
        assert.equal(await shownChart(page), null);
        await page.click('#view a[href="#chart-1"]');
        await waitForChart(page, 1);
      });
    }
  });

  it('puts the focus on the person\'s box when the page opens at their deep link',
    async () => {
      const charts = indexChart();
      for (const rin of people) {
        await withPage(`#${persons.byRin.get(rin).xref}`, async (page) => {
          await waitForChart(page, charts.get(rin));
          assert.equal(await focusedBox(page), `${rin} false`, `RIN ${rin}`);
        });
      }
    });

  it('moves between a box, its parents and its child with the arrows, and between charts with PageUp and PageDown', async () => {
    await withPage('', async (page) => {
      await waitForChart(page, 1);
      const focused = () => page.evaluate(() => document.activeElement?.dataset?.slot ?? null);
      await page.focus('#box-1');
      const moves = [
        ['ArrowRight', '2'], ['ArrowRight', '4'], ['ArrowDown', '5'], ['ArrowRight', '10'],
        ['ArrowLeft', '5'], ['ArrowLeft', '2'], ['ArrowDown', '3'], ['ArrowUp', '2'], ['ArrowLeft', '1'],
      ];
      for (const [key, slot] of moves) {
        await page.keyboard.press(key);
        assert.equal(await focused(), slot, `after ${key}`);
      }
      // Enter on a box with a continuation follows it.
      await page.focus('#box-14');
      await page.keyboard.press('Enter');
      await waitForChart(page, 6);
      await page.keyboard.press('PageDown');
      await waitForChart(page, 7);
      await page.keyboard.press('PageUp');
      await waitForChart(page, 6);
      await page.keyboard.press('PageUp');
      await waitForChart(page, 5);
    });
    // PageUp on the first chart and PageDown on the last stay there, and
    // the link that way is disabled.
    const ends = [['#chart-1', 'PageUp', 1, '#prev-chart'], ['#chart-13', 'PageDown', 13, '#next-chart']];
    for (const [address, key, chart, link] of ends) {
      await withPage(address, async (page) => {
        await waitForChart(page, chart);
        assert.equal(await page.getAttribute(link, 'aria-disabled'), 'true');
        await page.keyboard.press(key);
        await page.waitForTimeout(100);
        assert.equal(await shownChart(page), chart);
      });
    }
  });

  // For each box of the chart on screen: [slot, lines its number takes,
  // pixels its content runs over it across, and down].
  const boxFit = (page) => page.$$eval('#view .box[data-rin]', (boxes) => boxes.map((box) => {
    const number = document.createRange();
    number.selectNodeContents(box.querySelector('.no'));
    return [Number(box.dataset.slot), number.getClientRects().length,
      box.scrollWidth - box.clientWidth, box.scrollHeight - box.clientHeight];
  }));
  const widths = [1280, 1024];

  it('keeps every text inside its box on screens of common widths', async () => {
    for (const width of widths) {
      await withPage('', async (page) => {
        await page.setViewportSize({ width, height: 900 });
        await waitForChart(page, 1);
        const over = (await boxFit(page)).filter(([, , across, down]) => across > 0 || down > 0);
        assert.deepEqual(over, [], `${width} px: [slot, lines, across, down]`);
      });
    }
  });

  it('writes each box\'s number on one line', async () => {
    for (const width of widths) {
      await withPage('', async (page) => {
        await page.setViewportSize({ width, height: 900 });
        await waitForChart(page, 1);
        const broken = (await boxFit(page)).filter(([, lines]) => lines > 1).map(([slot]) => slot);
        assert.deepEqual(broken, [], `${width} px: boxes whose number breaks`);
      });
    }
  });

  it('prints the chart on screen on one landscape page of Letter or A4', async () => {
    for (const address of ['', '#chart-2', '#chart-13']) {
      await withPage(address, async (page) => {
        await page.waitForSelector('#view section#chart');
        for (const format of ['Letter', 'A4']) {
          const pdf = await page.pdf({ format, landscape: true, preferCSSPageSize: true, printBackground: true });
          assert.equal(pdfPages(pdf), 1, `${address || 'chart 1'} on ${format}`);
          // The links print as their text, with the people beside them.
          const text = pdfText(pdf);
          if (text !== null && address === '') {
            assert.match(text, /continued on chart 2/);
            assert.match(text, /Ulric Marrowby/);
          }
        }
        // The view alone is printed: not the bar with the search.
        await page.emulateMedia({ media: 'print' });
        assert.equal(await page.isHidden('#bar'), true);
        assert.equal(await page.isVisible('#view .box[data-rin]'), true);
      });
    }
  });

  it('has no serious or critical accessibility violation on a chart, the index and a search', async () => {
    const views = [['', null, 'chart'], ['#chart-3', null, 'chart'], ['#index-1', null, 'index'],
      ['', 'marrow', 'chart']];
    for (const [address, query, kind] of views) {
      await withPage(address, async (page) => {
        await page.waitForSelector(`#view section.${kind}`);
        if (query) {
          await page.fill('#search', query);
          await page.waitForSelector('#search-results li');
        }
        assert.deepEqual(await axeViolations(page), [], `${address || 'chart 1'}${query ? ` searching ${query}` : ''}`);
      });
    }
  });
});
