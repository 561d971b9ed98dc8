// Whether the document's window has a global function of that name.
function (name) {
  const w = this.defaultView;
  if (!w) throw new Error('the document has been replaced');
  return typeof w[name] === 'function';
}
