// The baseline of bench_mcp_rpc: an MCP server made with the official SDK
// (McpServer over the streamable HTTP transport, JSON responses, one session)
// serving a given tool manifest on 127.0.0.1.
//   node mcp_sdk_server.mjs <deps dir> <port> <manifest file>
// Prints "listening" once it accepts connections.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";

const [deps, port, manifestFile] = process.argv.slice(2);
const require = createRequire(deps + "/package.json");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { StreamableHTTPServerTransport } = require("@modelcontextprotocol/sdk/server/streamableHttp.js");
const { ListToolsRequestSchema } = require("@modelcontextprotocol/sdk/types.js");

const manifest = JSON.parse(readFileSync(manifestFile, "utf8"));
const server = new McpServer({ name: "baseline", version: "1.0.0" }, { capabilities: { tools: { listChanged: false } } });
server.server.setRequestHandler(ListToolsRequestSchema, async () => manifest);
const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID(), enableJsonResponse: true });
await server.connect(transport);

const http = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const text = Buffer.concat(chunks).toString("utf8");
    transport.handleRequest(req, res, text ? JSON.parse(text) : undefined);
  });
});
http.keepAliveTimeout = 60000;
http.listen(Number(port), "127.0.0.1", () => console.log("listening"));
