// A loopback TCP relay that holds every chunk a fixed time in each direction:
// a browser on loopback made to look like one on another machine.
//
//   node bench/latency-relay.mjs --target 127.0.0.1:9222 --delay-ms 10
//
// Listens on a free port of 127.0.0.1 and prints "listening on 127.0.0.1:PORT".
// Chunks keep their order: each leaves `delay-ms` after it came, and timers of
// one length fire in the order they were set.
import net from "node:net";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const target = option("--target");
const delayMs = Number(option("--delay-ms") ?? "0");
if (!target || !/^[^:]+:\d+$/.test(target) || !(delayMs >= 0)) {
  console.error("usage: node latency-relay.mjs --target HOST:PORT [--delay-ms N]");
  process.exit(2);
}
const [host, port] = target.split(":");

// Whatever `from` sends reaches `to` delayMs later; an end or an error, after
// the chunks before it.
function forward(from, to) {
  const later = (action) => (delayMs > 0 ? setTimeout(action, delayMs) : setImmediate(action));
  from.on("data", (chunk) => later(() => to.destroyed || to.write(chunk)));
  from.on("end", () => later(() => to.end()));
  // Only a failure cuts the other side short: after an end, what is still
  // buffered for it has to leave first.
  from.on("error", () => later(() => to.destroy()));
  from.on("close", (hadError) => hadError && later(() => to.destroy()));
}

const server = net.createServer({ noDelay: true }, (client) => {
  const browser = net.connect({ host, port: Number(port), noDelay: true });
  forward(client, browser);
  forward(browser, client);
});
server.listen(0, "127.0.0.1", () => {
  console.log(`listening on 127.0.0.1:${server.address().port}`);
});
