// Calls agent tools through the official MCP SDK client, as an agent would.
//   node mcp_calls.mjs <deps dir> <port> <token> <calls file>
// The calls file holds a JSON array of {"name": …, "arguments": …}. The calls
// run one after another on one session; after each, one line is printed:
// {"result": <the tool result>} or {"error": {"code": …, "message": …}}.
// The last line is {"done": true}.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";

const [deps, port, token, callsFile] = process.argv.slice(2);
const require = createRequire(deps + "/package.json");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

const calls = JSON.parse(readFileSync(callsFile, "utf8"));
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "Agent Calls", version: "1.0.0" });
await client.connect(transport);
for (const call of calls) {
  try {
    const result = await client.callTool(call, undefined, { timeout: 120000 });
    console.log(JSON.stringify({ result }));
  } catch (e) {
    console.log(JSON.stringify({ error: { code: e.code ?? null, message: String(e.message) } }));
  }
}
await client.close();
console.log(JSON.stringify({ done: true }));
process.exit(0);
