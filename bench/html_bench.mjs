// node bench/html_bench.mjs BOOK.html [LOADS [JUMPS]]: opens an HTML chart
// book in headless Chromium (tests/browser's, from ./install-deps) and
// prints one line:
//   <MB> <charts> <open median s> <open worst s> <jump median ms> <jump worst ms>
// open: from the start of the navigation to the end of the first frame that
// shows the first chart, on LOADS fresh pages (default 7); jump: from
// setting the address of a random chart (JUMPS of them, default 50, the same
// on every run) to the end of the frame that shows it.  Both are taken by
// the page's own clock, so the driver's round trips are not in them.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { guardedPage, launchBrowser } from '../tests/browser/lib.mjs';

const [file, loads = '7', jumps = '50'] = process.argv.slice(2);
if (!file) {
  console.error('usage: node bench/html_bench.mjs BOOK.html [LOADS [JUMPS]]');
  process.exit(2);
}
const url = pathToFileURL(path.resolve(file)).href;
const html = fs.readFileSync(file, 'utf8');
const data = /<script type="application\/json" id="book-data">([\s\S]*?)<\/script>/.exec(html);
if (!data) throw new Error(`${file}: no book data`);
const numbers = JSON.parse(data[1]).charts.map((chart) => chart[0]);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

const browser = await launchBrowser();
try {
  const opens = [];
  for (let k = 0; k < Number(loads); ++k) {
    const { page, refused } = await guardedPage(browser.context, url);
    await page.addInitScript(`(${(() => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector('#view section#chart')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => { window.benchShown = performance.now(); }, 0));
      }).observe(document, { childList: true, subtree: true });
    }).toString()})()`);
    await page.goto(url);
    await page.waitForFunction(() => window.benchShown !== undefined, null, { timeout: 60000 });
    opens.push(await page.evaluate(() => window.benchShown) / 1000);
    if (refused.length) throw new Error(`requests made: ${refused.join(' ')}`);
    await page.close();
  }

  const { page } = await guardedPage(browser.context, url);
  await page.goto(url);
  await page.waitForSelector('#view section#chart');
  // A fixed sequence of charts (a linear congruential generator).
  let seed = 12345;
  const targets = [];
  for (let k = 0; k < Number(jumps); ++k) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    targets.push(numbers[seed % numbers.length]);
  }
  const times = await page.evaluate(async (targets) => {
    // The end of the frame that shows what is drawn: after the frame's
    // callbacks come its style, layout and paint.
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const out = [];
    for (const number of targets) {
      await frame();
      const start = performance.now();
      location.hash = `#chart-${number}`;
      // The page draws on the hashchange event, which comes after this.
      while (document.querySelector('#view section#chart')?.dataset.chart !== String(number)) {
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      await frame();
      out.push(performance.now() - start);
    }
    return out;
  }, targets);
  await page.close();

  const mb = fs.statSync(file).size / 1048576;
  console.log([mb.toFixed(2), numbers.length, median(opens).toFixed(3), Math.max(...opens).toFixed(3),
    median(times).toFixed(1), Math.max(...times).toFixed(1)].join(' '));
} finally {
  await browser.close();
}
