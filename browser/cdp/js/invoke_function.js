// Calls the global function `name` of the document's window with no
// arguments, as the page itself would. What it throws is the call's failure.
function (name) {
  const w = this.defaultView;
  if (!w) throw new Error('the document has been replaced');
  const f = w[name];
  if (typeof f !== 'function') throw new Error('no function named ' + name);
  f.call(w);
  return true;
}
