// Drives the agent server with the official MCP SDK client, as an agent would.
//   node mcp_sdk_client.mjs <deps dir> <port> <token> <flag file>
// Connects, lists the tools, pings, prints {"first": …}; waits for the flag
// file (the test changes the settings meanwhile), lists again on the same
// session, ends the session and prints the final JSON line. Then connects
// through mcp-remote over stdio with the Claude Desktop snippet's arguments
// and lists the tools there too.
import { createRequire } from "node:module";
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

const [deps, port, token, flag] = process.argv.slice(2);
const require = createRequire(deps + "/package.json");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const url = new URL(`http://127.0.0.1:${port}/mcp`);
const out = {};
const transport = new StreamableHTTPClientTransport(url, {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "Agent E2E (via sdk 1.32.2)", version: "9.9.9" });
await client.connect(transport);
out.protocolVersion = transport.protocolVersion;
out.sessionId = transport.sessionId;
out.serverInfo = client.getServerVersion();
out.tools = (await client.listTools()).tools.length;
out.ping = await client.ping();
console.log(JSON.stringify({ first: out }));

for (let i = 0; i < 500 && !existsSync(flag); i++) await sleep(20);
out.toolsAfter = (await client.listTools()).tools.length;
out.sameSession = transport.sessionId === out.sessionId;
await transport.terminateSession();
await client.close();

// mcp-remote, started as the Claude Desktop snippet starts it.
const bridge = new StdioClientTransport({
  command: process.execPath,
  args: [deps + "/node_modules/mcp-remote/dist/proxy.js", url.href, "--header", "Authorization:${KORVALE_BOARD_TOKEN}"],
  env: { ...process.env, KORVALE_BOARD_TOKEN: `Bearer ${token}` },
  stderr: "ignore",
});
const viaBridge = new Client({ name: "Claude Desktop", version: "1.0.0" });
await viaBridge.connect(bridge);
out.bridgeTools = (await viaBridge.listTools()).tools.length;
await viaBridge.close();
console.log(JSON.stringify({ final: out }));
process.exit(0);
