// One operation on element #index of a materialized slot; `this` is the
// element's document. Fails (throws) when the element's document is no
// longer shown, so that a handle kept across a page load acts on nothing.
function (key, slot, index, op, value) {
  const store = globalThis[key];
  const entry = store && store.get(slot);
  const e = entry && entry.elements[index];
  if (!e) throw new Error('no such element');
  if (!e.ownerDocument.defaultView) throw new Error('the document has been replaced');
  switch (op) {
    case 'click':
      e.click();
      return true;
    case 'value':
      e.value = value;
      return true;
    case 'innerHTML':
      return String(e.innerHTML).replace(
          /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  }
  throw new Error('unknown operation ' + op);
}
