// One agent on the official MCP SDK client making tool calls one after
// another, a pause between them (inside the rate budget), each timed.
//   node mcp_paced_calls.mjs <deps dir> <port> <token> <count> <pause ms> <tool> [<agent name>]
// (each agent name has its own rate budget).
// Prints {"connected": ms} once the session is up, then one line per call:
// {"ok": true, "ms": …} or {"ok": false, "ms": …, "error": "…"}, and last
// {"done": true}.
import { createRequire } from "node:module";
import { setTimeout as sleep } from "node:timers/promises";

const [deps, port, token, count, pause, tool, name = "Paced Agent"] = process.argv.slice(2);
const require = createRequire(deps + "/package.json");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name, version: "1.0.0" });
const t0 = performance.now();
await client.connect(transport);
console.log(JSON.stringify({ connected: performance.now() - t0 }));
for (let i = 0; i < Number(count); i++) {
  const t = performance.now();
  try {
    const result = await client.callTool({ name: tool, arguments: {} }, undefined, { timeout: 30000 });
    const ok = !result.isError;
    console.log(JSON.stringify(ok ? { ok, ms: performance.now() - t } : { ok, ms: performance.now() - t, error: JSON.stringify(result) }));
  } catch (e) {
    console.log(JSON.stringify({ ok: false, ms: performance.now() - t, error: String(e.message) }));
  }
  await sleep(Number(pause));
}
await client.close();
console.log(JSON.stringify({ done: true }));
process.exit(0);
