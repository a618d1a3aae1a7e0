"""The simplest JSON-lines server a user would hold the engine's request loop
against: reads request lines from standard input in large blocks, answers each
ping with the json module, and writes each block's answers in one write.

    python3 bench/json_lines_server.py < requests > answers
"""
import json
import os
import sys


def main():
    out = sys.stdout.buffer
    rest = b""
    while chunk := os.read(0, 65536):
        *lines, rest = (rest + chunk).split(b"\n")
        answers = []
        for line in lines:
            request = json.loads(line)
            answers.append(json.dumps({"jsonrpc": "2.0", "id": request["id"], "result": {"pong": True}},
                                      separators=(",", ":")))
        if answers:
            out.write(("\n".join(answers) + "\n").encode())
            out.flush()


if __name__ == "__main__":
    main()
