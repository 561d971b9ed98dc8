// The document a window shows now; `this` is the window.
function () {
  const d = this.document;
  if (!d) throw new Error('the window shows no document');
  return d;
}
