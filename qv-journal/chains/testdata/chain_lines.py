"""Reads a chain file as Python would: every line must be Python's own
compact dump of what it holds, and each prev must link to the line before
(the first to the genesis tag given). Prints one word per line."""
import hashlib
import json
import sys

path, tag = sys.argv[1], sys.argv[2]
link = "sha256:" + hashlib.sha256(tag.encode("ascii")).hexdigest()
with open(path, "rb") as f:
    for raw in f.read().split(b"\n")[:-1]:
        value = json.loads(raw.decode("utf-8"))
        dumped = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        if dumped != raw:
            print("differs", ascii(raw), ascii(dumped))
        elif value["prev"] != link:
            print("unlinked", value["seq"])
        else:
            print("ok")
        link = "sha256:" + hashlib.sha256(raw).hexdigest()
