// The number of frames of the document's window; `this` is the document.
function () {
  const w = this.defaultView;
  if (!w) throw new Error('the document has been replaced');
  return w.frames.length;
}
