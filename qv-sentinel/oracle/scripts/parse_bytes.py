# CPython's verdict on each source given as hex digits, one a line: "OK",
# "ERR <byte offset> <message>" for a SyntaxError, or "DECODE" for a bare
# UnicodeDecodeError. CPython's column counts characters of the line; the
# text before an error is valid UTF-8 in the sources this reads.
import ast
import warnings

warnings.simplefilter("ignore")


def verdict(src):
    try:
        ast.parse(src)
        return "OK"
    except SyntaxError as e:
        lines = src.split(b"\n")
        line = max(e.lineno or 1, 1)
        start = sum(len(x) + 1 for x in lines[: line - 1])
        chars = lines[line - 1].decode("utf-8", "surrogateescape") if line <= len(lines) else ""
        col = len(chars[: max((e.offset or 1) - 1, 0)].encode("utf-8", "surrogateescape"))
        return "ERR %d %s" % (start + col, e.msg)
    except UnicodeDecodeError:
        return "DECODE"


def main(text):
    return "".join(verdict(bytes.fromhex(h)) + "\n" for h in text.split("\n") if h)
