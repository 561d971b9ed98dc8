// The document's address; `this` is the document. A document that has been
// replaced keeps the address it had, which is still the truth about it.
function () {
  return this.URL;
}
