// Reads a whole document in one call: `this` is the document. Every element
// is kept, in document order, under store[key] as slot `slot`, so that later
// calls can address element #i; what the automation reads of them comes back
// by value: tag names, the tree, the names of fields, which elements are a
// table's rows (as indexes into the same array), and the markup of every
// table cell. The addresses of images and links are read when first asked
// for (read_addresses.js): a result page has hundreds, and the harvest needs
// none.
//
// When `previous` names a slot of this document and nothing in the document
// has changed since it was read, nothing is read again and the answer is 0:
// the caller keeps using what it read then. The automation reads the same
// page several times in a row (the harvest, then the search for "다음"), and
// the reading is most of its cost.
function (key, slot, previous) {
  const doc = this;
  if (!doc.defaultView) throw new Error('the document has been replaced');
  if (!Object.prototype.hasOwnProperty.call(globalThis, key)) {
    Object.defineProperty(globalThis, key, {value: new Map(), enumerable: false});
  }
  const store = globalThis[key];
  if (previous) {
    const old = store.get(previous);
    if (old) {
      // takeRecords: a change whose notice has not been delivered yet.
      if (!old.changed && old.watch.takeRecords().length === 0 && old.url === doc.URL) return 0;
      // Never reused again; its elements stay addressable for the handles
      // that still hold them, until those let it go.
      old.changed = true;
      old.watch.disconnect();
    }
  }
  // Lone UTF-16 surrogates cannot travel as UTF-8: show them as U+FFFD. The
  // cheap test first, since almost no text has a surrogate at all.
  const anySurrogate = /[\uD800-\uDFFF]/;
  const wellFormed = (value) => {
    const s = String(value);
    return !anySurrogate.test(s) ? s : s.replace(
        /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  };
  const elements = Array.from(doc.getElementsByTagName('*'));
  const entry = {elements, changed: false, url: doc.URL, watch: null};
  entry.watch = new MutationObserver(() => {
    entry.changed = true;
    entry.watch.disconnect();
  });
  entry.watch.observe(doc, {subtree: true, childList: true, attributes: true, characterData: true});
  store.set(slot, entry);
  // The tree as each element's depth below the root: the cells of a row
  // follow from it, and it costs a byte per element. Tag names as small
  // numbers into a list of the distinct ones: a page has a few kinds of
  // elements and thousands of elements. Both as one character each while
  // they fit the printable range that needs no escaping.
  const kinds = [], kindOf = new Map(), roles = [];  // roles: the names in upper case
  const tags = new Array(elements.length), depths = new Array(elements.length);
  const names = [], tables = [], rowPosition = new Map();
  const open = [];  // the ancestors of the element in hand, in tree order
  // Every cell's markup as an element of the answer of its own, after the
  // description: a string inside a string would be escaped twice on the way,
  // and the markup is most of what travels.
  const answer = [''];
  for (let i = 0; i < elements.length; ++i) {
    const e = elements[i];
    const tag = e.tagName;  // a parsed name cannot hold a lone surrogate
    let kind = kindOf.get(tag);
    if (kind === undefined) {
      kind = kinds.length;
      kinds.push(tag);
      kindOf.set(tag, kind);
      roles.push(tag.toUpperCase());
    }
    tags[i] = kind;
    const parent = e.parentElement;
    while (open.length > 0 && open[open.length - 1] !== parent) open.pop();
    depths[i] = open.length;
    open.push(e);
    switch (roles[kind]) {
      case 'INPUT':
      case 'SELECT':
        names.push(i, wellFormed(e.name));
        break;
      case 'TD':
      case 'TH':
        answer.push(wellFormed(e.innerHTML));
        break;
      case 'TABLE':
        tables.push(i);
        break;
      case 'TR':
        rowPosition.set(e, i);
        break;
    }
  }
  // A table's rows in the order the table lists them (head, body, foot).
  const rows = [];
  for (const i of tables) rows.push(i, Array.from(elements[i].rows, (r) => rowPosition.get(r)));
  // '0' upwards, skipping the backslash.
  const compact = (numbers) => {
    if (!numbers.every((n) => n < 77)) return numbers;
    const codes = numbers.map((n) => 48 + n + (n >= 44 ? 1 : 0));
    let text = '';
    for (let at = 0; at < codes.length; at += 8192) {
      text += String.fromCharCode(...codes.slice(at, at + 8192));
    }
    return text;
  };
  answer[0] = JSON.stringify({d: kinds, t: compact(tags), p: compact(depths), n: names, r: rows});
  return answer;
}
