// Lets the page forget a materialized slot once no handle refers to it.
function (key, slot) {
  const store = globalThis[key];
  const entry = store && store.get(slot);
  if (!entry) return;
  entry.watch.disconnect();
  store.delete(slot);
}
