// Lets the page forget a materialized slot once no handle refers to it.
function (key, slot) {
  const store = globalThis[key];
  if (store) store.delete(slot);
}
