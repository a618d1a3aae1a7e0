"""Drives quorvel-mcp with the official MCP Python SDK's stdio client.

Run by the test-only interpreter (it has the `mcp` package); the test that
starts it reads the one JSON object this prints. argv[1] is a JSON object:
  command, args, env   how to start quorvel-mcp
  scenario             "protocol" or "cancel"
"""
import json
import sys

import anyio
from mcp import types
from mcp.client.session import ClientSession
from mcp.client.stdio import StdioServerParameters, stdio_client
from mcp.shared.exceptions import MCPError


def dump(model):
    return model.model_dump(by_alias=True, mode="json", exclude_none=True)


async def refused(session, method, params=None):
    try:
        await session._dispatcher.send_raw_request(method, params, {})
    except MCPError as e:
        return {"code": e.error.code, "message": e.error.message, "data": e.error.data}
    return None


async def protocol(session, out):
    init = await session.initialize()
    out["initialize"] = dump(init)
    out["ping"] = dump(await session.send_ping())
    out["tools"] = dump(await session.list_tools())
    out["resources"] = dump(await session.list_resources())
    out["templates"] = dump(await session.list_resource_templates())
    out["prompts"] = dump(await session.list_prompts())
    out["completion"] = dump(await session.complete(
        types.ResourceTemplateReference(type="ref/resource", uri="lab://runs/{id}/report"),
        {"name": "id", "value": "a"}))
    progress = []

    async def on_progress(value, total, message):
        progress.append([value, total, message])

    result = await session.call_tool("lab_status", {}, progress_callback=on_progress)
    out["status"] = dump(result)
    out["progress"] = progress
    out["unknown_tool"] = dump(await session.call_tool("lab_nope", {}))
    out["bad_arguments"] = dump(await session.call_tool("lab_status", {"x": 1}))
    out["not_built"] = dump(await session.call_tool("lab_scan", {"file": "s.py"}))
    out["wrong_case"] = dump(await session.call_tool("Lab_status", {}))
    out["wrong_member"] = dump(await session.call_tool("lab_scan", {"path": "a.py"}))
    out["show"] = dump(await session.call_tool("lab_show", {"view": "journal"}))
    out["refused"] = {m: await refused(session, m, p) for m, p in [
        ("no/such", None), ("prompts/get", {"name": "x"}), ("logging/setLevel", {"level": "info"}),
        ("resources/subscribe", {"uri": "lab://journal"}), ("tasks/get", {"taskId": "t"})]}


async def cancel(session, out):
    await session.initialize()
    with anyio.move_on_after(1.5):
        await session.call_tool("lab_status", {})
        out["finished"] = True
    await anyio.sleep(1.0)
    out["after"] = dump(await session.send_ping())


async def main(config):
    out = {}
    params = StdioServerParameters(command=config["command"], args=config["args"], env=config["env"])
    async with stdio_client(params) as (read, write):
        async with ClientSession(read, write) as session:
            await {"protocol": protocol, "cancel": cancel}[config["scenario"]](session, out)
    print(json.dumps(out))


anyio.run(main, json.loads(sys.argv[1]))
