// The addresses of the images and links of a materialized slot, as
// [index, address, ...]; `this` is the slot's document.
function (key, slot) {
  const store = globalThis[key];
  const entry = store && store.get(slot);
  if (!entry) throw new Error('no such reading');
  const wellFormed = (value) => String(value).replace(
      /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  const found = [];
  entry.elements.forEach((e, i) => {
    switch (e.tagName.toUpperCase()) {
      case 'IMG':
        found.push(i, wellFormed(e.src));
        break;
      case 'A':
        found.push(i, wellFormed(e.href));
        break;
    }
  });
  return found;
}
