// The window of the document's frame named `name`; `this` is the document.
// Only frames count: a named element of the page is not a frame. A frame of
// another origin hides its name from us; the name its element here gives it
// stands in, so that such a frame is found and can be told apart, even though
// its document stays out of reach.
function (name) {
  const w = this.defaultView;
  if (!w) throw new Error('the document has been replaced');
  for (let i = 0; i < w.frames.length; ++i) {
    const frame = w.frames[i];
    let frameName;
    try {
      frameName = frame.name;
    } catch (e) {
      const element = [...this.querySelectorAll('frame, iframe')].find(
          (candidate) => candidate.contentWindow === frame);
      frameName = element ? element.name : undefined;
    }
    if (frameName === name) return frame;
  }
  throw new Error('no frame named ' + name);
}
