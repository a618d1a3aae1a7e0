"""Drives quorvel-mcp with the official MCP Python SDK's stdio client while a
stand-in desktop app serves the bridge. Run by the test-only interpreter;
argv[1] is a JSON object: command, args, env (how to start quorvel-mcp) and
calls, a list of [name, arguments] tool calls made in order after the tool
list; a call whose arguments hold "_cancel_after" (seconds) is abandoned
then. Prints one JSON object: tools (names) and results (one per call)."""
import json
import sys

import anyio
from mcp.client.session import ClientSession
from mcp.client.stdio import StdioServerParameters, stdio_client


async def main(config):
    out = {"results": []}
    params = StdioServerParameters(command=config["command"], args=config["args"], env=config["env"])
    async with stdio_client(params) as (read, write):
        async with ClientSession(read, write) as session:
            await session.initialize()
            tools = await session.list_tools()
            out["tools"] = [t.name for t in tools.tools]
            for name, arguments in config["calls"]:
                arguments = dict(arguments)
                cancel_after = arguments.pop("_cancel_after", None)
                if cancel_after is None:
                    result = await session.call_tool(name, arguments)
                    out["results"].append(result.structured_content)
                    continue
                finished = None
                with anyio.move_on_after(cancel_after):
                    finished = (await session.call_tool(name, arguments)).structured_content
                out["results"].append(finished)
                await anyio.sleep(0.5)
            out["tools_after"] = [t.name for t in (await session.list_tools()).tools]
    print(json.dumps(out))


anyio.run(main, json.loads(sys.argv[1]))
