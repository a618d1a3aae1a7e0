// Drives quorvel-mcp with the official MCP TypeScript SDK's stdio client, a
// client that offers no roots; the test that starts it reads the one JSON
// object this prints. argv[2] is a JSON object:
//   command, args, env, cwd   how to start quorvel-mcp
//   calls                     [name, arguments] in order, as the Python SDK
//                             client's "tools" scenario takes them: "$run" is
//                             the last lab_backtest's first run, "$best" its
//                             validated run; the name "resource" reads the
//                             argument "uri"
//   hostTimeouts              true: each call keeps the SDK's own 60 s timeout
//                             and sets resetTimeoutOnProgress, as a host does
// Every call asks for progress; out.points[i] holds [progress, total, message].
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const config = JSON.parse(process.argv[2]);
const transport = new StdioClientTransport({
  command: config.command,
  args: config.args,
  env: config.env,
  cwd: config.cwd,
  stderr: "inherit",
});
const client = new Client({ name: "quorvel-test-ts", version: "1.0.0" }, { capabilities: {} });
await client.connect(transport);

// Long enough for a small grid with its validation on a slow machine.
const timeout = 600000;
const out = { server: client.getServerVersion(), calls: [], points: [] };
let run = null;
let best = null;
for (const [name, given] of config.calls) {
  const args = {};
  for (const [k, v] of Object.entries(given)) args[k] = v === "$run" ? run : v === "$best" ? best : v;
  if (name === "resource") {
    const uri = args.uri.replace("$run", run ?? "").replace("$best", best ?? "");
    try {
      out.calls.push(await client.readResource({ uri }, { timeout }));
    } catch (e) {
      out.calls.push({ code: e.code, message: e.message });
    }
    out.points.push([]);
    continue;
  }
  const points = [];
  const onprogress = (p) => points.push([p.progress, p.total ?? null, p.message ?? null]);
  const options = config.hostTimeouts ? { onprogress, resetTimeoutOnProgress: true } : { timeout, onprogress };
  let result;
  try {
    result = await client.callTool({ name, arguments: args }, undefined, options);
  } catch (e) {
    result = { code: e.code, message: e.message };
  }
  out.calls.push(result);
  out.points.push(points);
  const reply = result.structuredContent?.result ?? {};
  if (name === "lab_backtest" && reply.runs?.length) {
    run = reply.runs[0].run_id;
    best = reply.validation?.verdict?.run_id ?? null;
  }
}
await client.close();
process.stdout.write(JSON.stringify(out));
