// The search box of the HTML book in headless Chromium, on a small family
// with accented names: typed as the user types, case and accents ignored,
// results that lead to their charts, and "/" to reach it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, listPersons, makeBook, onPage, sourceDir, waitForChart } from './lib.mjs';

const gedcom = path.join(sourceDir, 'tests/browser/fixtures/accents.ged');

let browser;
let book;
let persons;

before(async () => {
  book = makeBook(gedcom);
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

// The names of the results listed ("Surname Given (born–died), chart N"),
// without a comma after the surname.
async function resultNames(page) {
  return page.$$eval('#search-results li', (items) => items.map((li) => li.textContent
    .replace(/, chart -?\d+$/, '').replace(/ \([^()]*\)$/, '').replace(',', '')));
}

// What GET gives once it equals EXPECTED (both sorted), or after 2 s: the
// page may wait a moment after the last key before it searches.
async function settled(get, expected) {
  const want = JSON.stringify([...expected].sort());
  const end = Date.now() + 2000;
  for (;;) {
    const got = [...await get()].sort();
    if (JSON.stringify(got) === want || Date.now() > end) return got;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('the search box', () => {
  it('finds accented names typed without accents, in any case, as the user types', async () => {
    // The results are the index's lines: surname first.
    const cases = [
      ['nunez', ['Núñez Inés', 'Núñez Íñigo']],
      ['NÚÑEZ', ['Núñez Inés', 'Núñez Íñigo']],
      ['inigo', ['Núñez Íñigo']],
      ['angstrom', ['Ångström Zoë']],
      ['zoe', ['Ångström Zoë']],
      ['LEFEVRE', ['Lefèvre Renée']],
      ['dubois em', ['Dubois Émile']],
      ['besancon', []],
    ];
    await withPage('', async (page) => {
      await waitForChart(page, 1);
      for (const [query, names] of cases) {
        await page.fill('#search', '');
        await page.locator('#search').pressSequentially(query);
        assert.deepEqual(await settled(() => resultNames(page), names), [...names].sort(), query);
      }
    });
  });

  it('is focused by "/" and leads to the chart of the person chosen', async () => {
    await withPage('', async (page) => {
      await waitForChart(page, 1);
      await page.focus('#box-1');
      await page.keyboard.press('/');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'search');
      await page.keyboard.type('angstrom');
      await page.waitForSelector('#search-results li a');
      // Enter follows the first result.
      await page.keyboard.press('Enter');
      await waitForChart(page, 1);
      const rin = persons.rinOf.get('I7');
      assert.equal(await page.locator(`#view .box[data-rin="${rin}"]`).count(), 1);
      assert.match(new URL(page.url()).hash, /^#(I7|chart-1)$/);
    });
  });
});
