// Reads a whole document in one call: `this` is the document. Every element
// is kept, in document order, under store[key] as slot `slot`, so that later
// calls can address element #i; what the automation reads of them comes back
// by value: tag names, the names of fields, the addresses of images and links,
// the markup of table cells, and which elements are a table's rows and a row's
// cells (as indexes into the same array).
function (key, slot) {
  const doc = this;
  if (!doc.defaultView) throw new Error('the document has been replaced');
  if (!Object.prototype.hasOwnProperty.call(globalThis, key)) {
    Object.defineProperty(globalThis, key, {value: new Map(), enumerable: false});
  }
  const store = globalThis[key];
  // Lone UTF-16 surrogates cannot travel as UTF-8: show them as U+FFFD. The
  // cheap test first, since almost no text has a surrogate at all.
  const anySurrogate = /[\uD800-\uDFFF]/;
  const wellFormed = (value) => {
    const s = String(value);
    return !anySurrogate.test(s) ? s : s.replace(
        /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  };
  const elements = Array.from(doc.getElementsByTagName('*'));
  store.set(slot, elements);
  const position = new Map();
  elements.forEach((e, i) => position.set(e, i));
  const indexesOf = (list) => Array.from(list, (e) => position.get(e));
  const tags = [], names = [], hrefs = [], cellHtml = [], rows = [], cells = [];
  for (let i = 0; i < elements.length; ++i) {
    const e = elements[i];
    tags.push(e.tagName);  // a parsed name cannot hold a lone surrogate
    switch (e.tagName.toUpperCase()) {
      case 'INPUT':
      case 'SELECT':
        names.push(i, wellFormed(e.name));
        break;
      case 'IMG':
        hrefs.push(i, wellFormed(e.src));
        break;
      case 'A':
        hrefs.push(i, wellFormed(e.href));
        break;
      case 'TD':
      case 'TH':
        cellHtml.push(i, wellFormed(e.innerHTML));
        break;
      case 'TABLE':
        rows.push(i, indexesOf(e.rows));
        break;
      case 'TR':
        cells.push(i, indexesOf(e.cells));
        break;
    }
  }
  // One string rather than a tree of values: the protocol copies a returned
  // tree value by value, which costs several times the page's own work.
  return JSON.stringify({t: tags, n: names, h: hrefs, c: cellHtml, r: rows, k: cells});
}
