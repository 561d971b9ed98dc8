// The element of the parent document that holds a frame; `this` is the
// frame's window. Found from the parent's side, where the page's rules let
// us look, because the window of a frame of another origin hides everything
// of itself but its parent. The browser then says where the frame is.
function () {
  const parent = this.parent;
  if (!parent || parent === this) throw new Error('the window is not a frame');
  for (const element of parent.document.querySelectorAll('frame, iframe')) {
    if (element.contentWindow === this) return element;
  }
  throw new Error('the frame has left its document');
}
