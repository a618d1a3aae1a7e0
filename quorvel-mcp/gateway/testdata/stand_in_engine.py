#!/usr/bin/python3
"""A stand-in for quorvel-engine that the tool server starts as its child.

It reads what to do from stand-in.json in its own folder (its working folder),
appends every line it receives to received.log and one line per start to
starts.log there, so that tests see exactly what the tool server sent.

stand-in.json members (all optional):
  protocol      the engine.version reply's protocol (default 2; null leaves it out)
  exit_on_request  the number of the request (counted in this process) at
                which it exits without answering
  progress      {method: n}: n $/progress lines before the answer
  notices       {method: [params, ...]}: a $/progress line of each params
                (the request's id put first) before the answer
  hold          methods answered only after a $/cancel for them, with the
                engine's cancelled error
  stderr_bytes  bytes written to standard error at start
  answer_after  {method: [extra lines written before the real answer]}
  linger_s      seconds it stays after the end of its input
  answers       {method: result}: the result it answers for the method
  sequence      {method: [result, ...]}: one result a request, in turn; the
                last one answers every request after it; {"$error": error}
                in the list answers that JSON-RPC error instead
  errors        {method: error}: the JSON-RPC error it answers for the method
"""
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
try:
    with open(os.path.join(here, "stand-in.json")) as f:
        plan = json.load(f)
except FileNotFoundError:
    plan = {}

with open(os.path.join(here, "starts.log"), "a") as f:
    f.write(json.dumps({"pid": os.getpid(), "cwd": os.getcwd(), "env": dict(os.environ)}) + "\n")

if plan.get("stderr_bytes"):
    sys.stderr.write("e" * plan["stderr_bytes"])
    sys.stderr.flush()

log = open(os.path.join(here, "received.log"), "a")
held = {}
count = 0


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    log.write(line)
    log.flush()
    request = json.loads(line)
    method = request.get("method")
    if method == "$/cancel":
        rid = request["params"]["id"]
        if rid in held:
            del held[rid]
            send({"jsonrpc": "2.0", "id": rid,
                  "error": {"code": -32800, "message": "request cancelled", "data": {"kind": "cancelled"}}})
        continue
    rid = request["id"]
    count += 1
    if count == plan.get("exit_on_request"):
        sys.exit(3)
    for extra in plan.get("answer_after", {}).get(method, []):
        send(extra)
    for i in range(plan.get("progress", {}).get(method, 0)):
        send({"jsonrpc": "2.0", "method": "$/progress",
              "params": {"id": rid, "message": "step %d" % (i + 1), "fraction": (i + 1) / 1000.0}})
    for params in plan.get("notices", {}).get(method, []):
        send({"jsonrpc": "2.0", "method": "$/progress", "params": dict({"id": rid}, **params)})
    if method in plan.get("hold", {}) and rid >= plan["hold"][method]:
        held[rid] = request
        continue
    if method == "engine.version":
        result = {"version": "0.1.0-stand-in"}
        if plan.get("protocol", 2) is not None:
            result["protocol"] = plan.get("protocol", 2)
    elif method in plan.get("errors", {}):
        send({"jsonrpc": "2.0", "id": rid, "error": plan["errors"][method]})
        continue
    elif method in plan.get("sequence", {}):
        results = plan["sequence"][method]
        result = results.pop(0) if len(results) > 1 else results[0]
        if isinstance(result, dict) and "$error" in result:
            send({"jsonrpc": "2.0", "id": rid, "error": result["$error"]})
            continue
    elif method in plan.get("answers", {}):
        result = plan["answers"][method]
    else:
        result = {"method": method, "params": request.get("params")}
    send({"jsonrpc": "2.0", "id": rid, "result": result})

time.sleep(plan.get("linger_s", 0))
