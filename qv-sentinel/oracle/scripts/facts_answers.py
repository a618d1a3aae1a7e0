# CPython's answers to the lines the factsprobe tool reads ("e <expr>" and
# "t <identifier>"), in the tool's output format.
import ast
import re

PROBES = [-2**63, -2, -1, 0, 1, 2, 3, 2**63 - 1]


def number_text(node):
    if not isinstance(node, ast.Constant) or type(node.value) not in (int, float):
        return "-"
    try:
        return repr(node.value)
    except ValueError:  # more digits than int-to-text allows
        return "!raised"


def expression(src):
    try:
        node = ast.parse(src).body[0].value
    except SyntaxError:
        return "ERR"
    is_const = isinstance(node, ast.Constant)
    false = "1" if is_const and node.value is False else "0"
    eq = "".join("1" if is_const and node.value == n else "0" for n in PROBES)
    return f"{number_text(node)} {false} {eq}"


def tokens(ident):
    humped = re.sub(r"(?<=[0-9a-z])(?=[A-Z])", "_", ident)
    return " ".join(sorted(set(re.findall(r"[a-z]+", humped.lower()))))


def main(text):
    out = []
    for line in text.split("\n"):
        if line.startswith("e "):
            out.append(expression(line[2:]))
        elif line.startswith("t "):
            out.append(tokens(line[2:]))
    return "".join(x + "\n" for x in out)
