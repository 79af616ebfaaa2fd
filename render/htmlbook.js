// The web chart book's script: reads the book's data from the page and
// draws the chart or the index page the address names, one at a time.
// doc/html-book.md describes the data, the addresses and the keys.
(function () {
  'use strict';

  var data = JSON.parse(document.getElementById('book-data').textContent);
  var strings = data.strings;
  var charts = data.charts;
  var entries = data.index;
  var view = document.getElementById('view');
  var search = document.getElementById('search');
  var results = document.getElementById('search-results');
  var searchStatus = document.getElementById('search-status');
  var prevLink = document.getElementById('prev-chart');
  var nextLink = document.getElementById('next-chart');
  var bookTitle = document.title;

  var kIndexPage = 200;   // index lines on one page of the index
  var kResultsShown = 50; // search results listed

  // A chart's place in the book by its number; by cross-reference, the
  // index line of a person's first chart in the book (a person who is
  // number 1 of a continuation chart has a line for each chart).
  var chartPlace = new Map();
  charts.forEach(function (chart, place) { chartPlace.set(chart[0], place); });
  var entryOfXref = new Map();
  entries.forEach(function (entry) {
    var known = entryOfXref.get(entry[5]);
    if (entry[5] && (!known || chartPlace.get(entry[2]) < chartPlace.get(known[2]))) {
      entryOfXref.set(entry[5], entry);
    }
  });

  function text(id) { return strings[id] || ''; }

  function element(tag, className, content) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  // A link to a chart of the book; plain text when the book has no such
  // chart.
  function chartLink(number, content, className) {
    if (!chartPlace.has(number)) return element('span', (className || '') + ' muted', content);
    var link = element('a', className, content);
    link.href = '#chart-' + number;
    link.setAttribute('data-chart', String(number));
    return link;
  }

  function shownName(name, rin) { return data.showRin ? name + '-' + rin : name; }

  function eventText(date, place) {
    date = text(date);
    place = text(place);
    return date && place ? date + ', ' + place : date || place;
  }

  // --- A chart ---------------------------------------------------------

  // Slot numbers 1 to 15: the father of no. k is no. 2k, the mother 2k + 1.
  function generationOf(k) { return k < 2 ? 0 : k < 4 ? 1 : k < 8 ? 2 : 3; }

  // Grid rows of a slot: 16 rows, a generation's boxes share them evenly.
  function placeInGrid(node, k, column) {
    var generation = generationOf(k);
    var span = 16 >> generation;
    var start = (k - (1 << generation)) * span + 1;
    node.style.gridRow = start + ' / span ' + span;
    node.style.gridColumn = String(column);
  }

  function roleOf(k) { return k === 1 ? '' : k % 2 === 0 ? ', father' : ', mother'; }

  function drawBox(chart, k) {
    var person = chart[5][k - 1];
    var generation = generationOf(k);
    var box;
    if (!person) {
      box = element('div', 'box empty gen-' + generation);
      box.setAttribute('aria-hidden', 'true');
      box.setAttribute('data-slot', String(k));
      placeInGrid(box, k, 2 * generation + 1);
      return box;
    }
    var repeat = person[0] === 1;
    var name = text(person[1]);
    var rin = person[2];
    var ahnentafel = person[3];
    var continuation = person[4];
    var label = [k + roleOf(k) + ': ' + name];

    box = element('div', 'box gen-' + generation + (repeat ? ' repeat' : ''));
    box.id = 'box-' + k;
    box.tabIndex = 0;
    box.setAttribute('role', 'group');
    box.setAttribute('data-slot', String(k));
    box.setAttribute('data-rin', String(rin));
    if (ahnentafel) box.setAttribute('data-ahnentafel', ahnentafel);
    placeInGrid(box, k, 2 * generation + 1);

    // The Ahnentafel number stands first to float right of the name's
    // first line.
    var head = element('div', 'head');
    if (ahnentafel) head.appendChild(element('span', 'ahnentafel', 'Ahnentafel ' + ahnentafel));
    head.appendChild(element('span', 'no', String(k)));
    head.appendChild(element('span', 'name', shownName(name, rin)));
    box.appendChild(head);

    if (repeat) {
      var where = 'see chart ' + person[5] + ', no. ' + person[6];
      box.appendChild(chartLink(person[5], where, 'repeat-link'));
      label.push(where);
    } else {
      // The events known; the marriage on no. 1 and the fathers only.
      var events = element('dl', 'events');
      var fields = [['b.', 'born', 5], ['m.', 'married', 7], ['d.', 'died', 9]];
      fields.forEach(function (field) {
        if (field[0] === 'm.' && !(k === 1 || k % 2 === 0)) return;
        var value = eventText(person[field[2]], person[field[2] + 1]);
        if (!value) return;
        events.appendChild(element('dt', '', field[0]));
        events.appendChild(element('dd', '', value));
        label.push(field[1] + ' ' + value);
      });
      if (events.firstChild) box.appendChild(events);
    }
    if (ahnentafel) label.push('Ahnentafel ' + ahnentafel);
    if (continuation !== null) {
      var onChart = 'continued on chart ' + continuation;
      box.appendChild(chartLink(continuation, onChart, 'continuation'));
      label.push(onChart);
    }
    box.setAttribute('aria-label', label.join(', '));
    return box;
  }

  // The lines from a box to its parents' boxes, in the column between.
  function drawConnector(chart, k) {
    var slots = chart[5];
    if (!slots[2 * k - 1] && !slots[2 * k]) return null;
    var lines = element('div', 'connector');
    lines.setAttribute('aria-hidden', 'true');
    placeInGrid(lines, k, 2 * generationOf(k) + 2);
    return lines;
  }

  function drawChart(place, focusRin) {
    var chart = charts[place];
    var number = chart[0];
    var generation = chart[1];
    var section = element('section', 'chart');
    section.id = 'chart';
    section.setAttribute('data-chart', String(number));
    section.setAttribute('aria-labelledby', 'chart-title');

    var head = element('header', 'chart-head');
    var title = element('h2', '', 'Chart ' + number);
    title.id = 'chart-title';
    title.tabIndex = -1;
    head.appendChild(title);
    head.appendChild(element('p', 'chart-kind', 'Pedigree Chart \u00b7 ' + data.gedcom));
    head.appendChild(element('p', 'chart-generations', 'Generations ' + generation + '\u2013' +
                             (generation + 3) + ' \u00b7 ' + data.today));
    section.appendChild(head);

    if (chart[3] !== 0) {
      var note = element('p', 'first-note');
      note.appendChild(chartLink(chart[2], 'Number 1 on this chart is the same as no. ' +
                                 chart[3] + ' on chart no. ' + chart[2], 'first-link'));
      section.appendChild(note);
    }

    var grid = element('div', 'pedigree');
    for (var k = 1; k <= 15; ++k) {
      grid.appendChild(drawBox(chart, k));
      if (k < 8) {
        var lines = drawConnector(chart, k);
        if (lines) grid.appendChild(lines);
      }
    }
    section.appendChild(grid);

    if (chart[4]) {
      var spouse = element('p', 'spouse');
      spouse.appendChild(element('span', 'label', 'Spouse of no. 1: '));
      spouse.appendChild(element('span', 'name', shownName(text(chart[4][0]), chart[4][1])));
      section.appendChild(spouse);
    }
    if (data.legend.length) {
      var legend = element('div', 'legend');
      data.legend.forEach(function (line, n) {
        legend.appendChild(element(n ? 'p' : 'h3', '', line));
      });
      section.appendChild(legend);
    }

    show(section, 'Chart ' + number + ' \u2013 ' + bookTitle, place);
    var target = null;
    if (focusRin !== undefined) {
      target = section.querySelector('.box:not(.repeat)[data-rin="' + focusRin + '"]');
    }
    return target || section.querySelector('#box-1') || title;
  }

  // The links to the charts before and after the one at place in the
  // book; none for a view that is not a chart (place undefined).
  function setNeighbours(place) {
    [[prevLink, -1, 'Previous'], [nextLink, 1, 'Next']].forEach(function (side) {
      var link = side[0];
      var other = place === undefined ? undefined : charts[place + side[1]];
      if (other) {
        link.href = '#chart-' + other[0];
        link.removeAttribute('aria-disabled');
        link.textContent = side[2] + ': chart ' + other[0];
      } else {
        link.removeAttribute('href');
        link.setAttribute('aria-disabled', 'true');
        link.textContent = side[2] + ' chart';
      }
    });
  }

  // --- The name index ----------------------------------------------------

  function entryLine(entry) {
    var dates = text(entry[3]) || text(entry[4]) ?
        ' (' + text(entry[3]) + '\u2013' + text(entry[4]) + ')' : '';
    return text(entry[0]) + dates;
  }

  function drawIndex(page) {
    var pages = Math.max(1, Math.ceil(entries.length / kIndexPage));
    page = Math.min(Math.max(page, 1), pages);
    // Not "index": the browser would scroll to it for the address #index.
    var section = element('section', 'index');
    section.id = 'name-index';
    section.setAttribute('aria-labelledby', 'index-title');
    var title = element('h2', '', 'Index of names');
    title.id = 'index-title';
    title.tabIndex = -1;
    section.appendChild(title);
    section.appendChild(element('p', 'chart-kind', data.gedcom + ' \u00b7 page ' + page +
                                ' of ' + pages + ' \u00b7 ' + entries.length + ' names'));

    var pager = element('nav', 'pager');
    pager.setAttribute('aria-label', 'Index pages');
    for (var p = 1; p <= pages; ++p) {
      var first = entries[(p - 1) * kIndexPage];
      var link = element('a', '', String(p));
      link.href = '#index-' + p;
      link.title = first ? text(first[0]) : '';
      if (p === page) link.setAttribute('aria-current', 'page');
      pager.appendChild(link);
    }
    section.appendChild(pager);

    var table = element('table', 'names');
    var headRow = element('tr');
    ['Name', 'RIN', 'Chart', 'Born', 'Died'].forEach(function (heading) {
      var cell = element('th', '', heading);
      cell.scope = 'col';
      headRow.appendChild(cell);
    });
    table.appendChild(element('thead')).appendChild(headRow);
    var body = element('tbody');
    entries.slice((page - 1) * kIndexPage, page * kIndexPage).forEach(function (entry) {
      var row = element('tr');
      var nameCell = element('td', 'name');
      if (entry[5] && entryOfXref.get(entry[5]) === entry) {
        var link = element('a', '', text(entry[0]));
        link.href = '#' + encodeURIComponent(entry[5]);
        nameCell.appendChild(link);
      } else {
        nameCell.textContent = text(entry[0]);
      }
      row.appendChild(nameCell);
      row.appendChild(element('td', 'number', String(entry[1])));
      var chartCell = element('td', 'number');
      chartCell.appendChild(chartLink(entry[2], String(entry[2])));
      row.appendChild(chartCell);
      row.appendChild(element('td', '', text(entry[3])));
      row.appendChild(element('td', '', text(entry[4])));
      body.appendChild(row);
    });
    table.appendChild(body);
    section.appendChild(table);
    show(section, 'Index of names \u2013 ' + bookTitle);
    return title;
  }

  function drawMissing(what) {
    var section = element('section', 'missing');
    var title = element('h2', '', what);
    title.tabIndex = -1;
    section.appendChild(title);
    var back = element('p');
    back.appendChild(chartLink(charts[0][0], 'Go to chart ' + charts[0][0]));
    section.appendChild(back);
    show(section, what + ' \u2013 ' + bookTitle);
    return title;
  }

  function show(section, title, place) {
    view.textContent = '';
    view.appendChild(section);
    document.title = title;
    setNeighbours(place);
  }

  // --- Addresses ---------------------------------------------------------

  var shownPlace = -1; // the chart on screen, -1 for none

  // Draws what the address names: "#chart-17", "#index", "#index-3", or a
  // person's cross-reference ("#I123", the chart where the person stands
  // in full); no address: the first chart.
  function route(moveFocus) {
    var hash = location.hash.slice(1);
    try { hash = decodeURIComponent(hash); } catch (e) { /* as it stands */ }
    var focus;
    var match;
    shownPlace = -1;
    if (hash === '') {
      shownPlace = 0;
      focus = drawChart(0);
    } else if ((match = /^chart-(-?\d+)$/.exec(hash))) {
      var number = Number(match[1]);
      if (chartPlace.has(number)) {
        shownPlace = chartPlace.get(number);
        focus = drawChart(shownPlace);
      } else {
        focus = drawMissing('There is no chart ' + number + ' in this book');
      }
    } else if ((match = /^index(?:-(\d+))?$/.exec(hash))) {
      focus = drawIndex(match[1] ? Number(match[1]) : 1);
    } else {
      var entry = entryOfXref.get(hash.replace(/^@(.*)@$/, '$1'));
      if (entry && chartPlace.has(entry[2])) {
        shownPlace = chartPlace.get(entry[2]);
        focus = drawChart(shownPlace, entry[1]);
      } else {
        focus = drawMissing('Nobody is known as ' + hash + ' in this book');
      }
    }
    if (moveFocus && focus) focus.focus();
  }

  window.addEventListener('hashchange', function () { route(true); });

  function goToPlace(place) {
    if (charts[place]) location.hash = '#chart-' + charts[place][0];
  }

  // --- Search ------------------------------------------------------------

  // Names folded as the program's --list folds them: case ignored, the
  // accented Latin letters as their base letters.
  var latin1 = ['a', 'a', 'a', 'a', 'a', 'a', 'ae', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
                'd', 'n', 'o', 'o', 'o', 'o', 'o', null, 'o', 'u', 'u', 'u', 'u', 'y', 'th', 'ss'];
  var extendedA = 'aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkkllllllllllnnnnnnnnn' +
                  'oooooo**rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs';

  function fold(name) {
    var out = '';
    for (var i = 0; i < name.length; ++i) {
      var c = name.charCodeAt(i);
      if (c < 0x80) {
        out += c >= 65 && c <= 90 ? String.fromCharCode(c + 32) : name[i];
      } else if (c >= 0xC0 && c <= 0xFF && c !== 0xD7 && c !== 0xF7) {
        out += c === 0xFF ? 'y' : latin1[(c - 0xC0) & 31];
      } else if (c >= 0x100 && c <= 0x17F) {
        var letter = extendedA[c - 0x100];
        out += letter !== '*' ? letter : c < 0x140 ? 'ij' : 'oe';
      } else {
        // Beyond those: the letter without its marks (a mark alone drops).
        out += name[i].normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
      }
    }
    return out;
  }

  var folded = null; // the index's names folded, made at the first search

  function findNames(query) {
    if (!folded) folded = entries.map(function (entry) { return fold(text(entry[0])); });
    var words = fold(query).split(/[\s,]+/).filter(Boolean);
    var found = [];
    if (!words.length) return found;
    for (var n = 0; n < entries.length; ++n) {
      var name = folded[n];
      if (words.every(function (word) { return name.indexOf(word) !== -1; })) found.push(n);
    }
    return found;
  }

  function showResults() {
    var found = findNames(search.value);
    results.textContent = '';
    if (!search.value.trim()) {
      searchStatus.textContent = '';
      return;
    }
    found.slice(0, kResultsShown).forEach(function (n) {
      var entry = entries[n];
      var item = element('li');
      var link = chartLink(entry[2], entryLine(entry) + ', chart ' + entry[2]);
      if (link.tagName === 'A' && entry[5] && entryOfXref.get(entry[5]) === entry) {
        link.href = '#' + encodeURIComponent(entry[5]);
      }
      item.appendChild(link);
      results.appendChild(item);
    });
    searchStatus.textContent = found.length === 0 ? 'No name found' :
        found.length === 1 ? '1 name found' :
        found.length > kResultsShown ? found.length + ' names found, the first ' +
                                           kResultsShown + ' shown' :
        found.length + ' names found';
  }

  search.addEventListener('input', showResults);
  search.addEventListener('keydown', function (event) {
    var first = results.querySelector('a');
    if (event.key === 'ArrowDown' && first) {
      first.focus();
      event.preventDefault();
    } else if (event.key === 'Enter' && first) {
      first.click();
      event.preventDefault();
    } else if (event.key === 'Escape') {
      search.value = '';
      showResults();
    }
  });
  results.addEventListener('keydown', function (event) {
    var item = event.target.closest('li');
    if (!item) return;
    var next = event.key === 'ArrowDown' ? item.nextElementSibling :
               event.key === 'ArrowUp' ? item.previousElementSibling : undefined;
    if (next === undefined) return;
    (next ? next.querySelector('a') : search).focus();
    event.preventDefault();
  });

  // --- Keys --------------------------------------------------------------

  function boxOf(k) { return view.querySelector('#box-' + k); }

  // The next box with somebody in it up or down the column of no. k.
  function inColumn(k, step) {
    var generation = generationOf(k);
    for (var other = k + step; generationOf(other) === generation && other >= 1 && other <= 15;
         other += step) {
      if (boxOf(other)) return boxOf(other);
    }
    return null;
  }

  function moveFromBox(box, key) {
    var k = Number(box.getAttribute('data-slot'));
    switch (key) {
      case 'ArrowRight': return k < 8 ? boxOf(2 * k) || boxOf(2 * k + 1) : null;
      case 'ArrowLeft': return k > 1 ? boxOf(k >> 1) : null;
      case 'ArrowUp': return inColumn(k, -1);
      case 'ArrowDown': return inColumn(k, 1);
    }
    return null;
  }

  document.addEventListener('keydown', function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    var target = event.target;
    var typing = target.closest && target.closest('input, textarea, select');
    if (typing) return;
    if (event.key === '/') {
      search.focus();
      search.select();
      event.preventDefault();
      return;
    }
    if (event.key === 'PageUp' || event.key === 'PageDown') {
      if (shownPlace < 0) return;
      goToPlace(shownPlace + (event.key === 'PageUp' ? -1 : 1));
      event.preventDefault();
      return;
    }
    var box = target.closest && target.closest('.box');
    if (!box || target !== box) return;
    if (event.key === 'Enter') {
      var link = box.querySelector('a.continuation, a.repeat-link');
      if (link) {
        link.click();
        event.preventDefault();
      }
      return;
    }
    var other = moveFromBox(box, event.key);
    if (other) {
      other.focus();
      event.preventDefault();
    }
  });

  document.querySelector('.skip').addEventListener('click', function (event) {
    event.preventDefault();
    var first = view.querySelector('.box, h2');
    (first || view).focus();
  });

  route(false);
})();
