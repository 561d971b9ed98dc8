// The window of the document's frame named `name`; `this` is the document.
// Only frames count: a named element of the page is not a frame.
function (name) {
  const w = this.defaultView;
  if (!w) throw new Error('the document has been replaced');
  for (let i = 0; i < w.frames.length; ++i) {
    const frame = w.frames[i];
    try {
      if (frame.name === name) return frame;
    } catch (e) {
      // a frame of another origin: not one we can use
    }
  }
  throw new Error('no frame named ' + name);
}
