# CPython's answers to the factsprobe tool's "m <path>" lines for sources
# given as "s" and hex digits, one a line (an empty file is a bare "s"): the import aliases, the numeric and text
# constants and the identifiers of the module, read off CPython's own tree
# by the same rules, in the tool's output format ("ERR" when it does not parse).
import ast
import sys
import warnings

warnings.simplefilter("ignore")
sys.setrecursionlimit(100000)


def bound(alias):
    return alias.asname if alias.asname is not None else alias.name


def imports(tree):
    np, pd, frm = {"np", "numpy"}, {"pd", "pandas"}, {}
    for n in ast.walk(tree):
        if isinstance(n, ast.Import):
            for a in n.names:
                if a.name == "numpy":
                    np.add(bound(a))
                if a.name == "pandas":
                    pd.add(bound(a))
        elif isinstance(n, ast.ImportFrom) and n.module in ("numpy", "pandas"):
            for a in n.names:
                frm[bound(a)] = (n.module, a.name)
    return np, pd, frm


def bindings(tree):
    out = {}

    def note(name, value):
        out.setdefault(name, []).append(value)

    def names_in(node, value=None):
        for m in ast.walk(node):
            if isinstance(m, ast.Name):
                note(m.id, value)

    for n in ast.walk(tree):
        if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            a = n.args
            for arg in a.args + a.kwonlyargs + a.posonlyargs:
                note(arg.arg, None)
            for arg in (a.vararg, a.kwarg):
                if arg is not None:
                    note(arg.arg, None)
        elif isinstance(n, ast.Assign):
            for t in n.targets:
                names_in(t, n.value if isinstance(t, ast.Name) else None)
        elif isinstance(n, ast.AugAssign):
            if isinstance(n.target, ast.Name):
                note(n.target.id, None)
        elif isinstance(n, ast.AnnAssign):
            if isinstance(n.target, ast.Name):
                note(n.target.id, n.value)
        elif isinstance(n, (ast.For, ast.comprehension)):
            names_in(n.target)
        elif isinstance(n, ast.NamedExpr):
            note(n.target.id, n.value)
    return out


def constants(binds, leaf, negate):
    memo = {}

    def lookup(name, looking):
        if name in memo:
            return memo[name]
        if name in looking or name not in binds:
            return None
        inner = looking + [name]
        values = [resolve(v, inner) for v in binds[name]]
        result = None
        if values and all(v is not None for v in values) and all(v == values[0] for v in values):
            result = values[0]
        memo[name] = result
        return result

    def resolve(node, looking):
        if node is None:
            return None
        v = leaf(node)
        if v is not None:
            return v
        if negate and isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            v = resolve(node.operand, looking)
            return None if v is None else -v
        if isinstance(node, ast.Name):
            return lookup(node.id, looking)
        return None

    out = {}
    for name in binds:
        v = lookup(name, [])
        if v is not None:
            out[name] = v
    return out


def number(node):
    if isinstance(node, ast.Constant) and type(node.value) in (int, float):
        return node.value
    return None


def text(node):
    if isinstance(node, ast.Constant) and type(node.value) is str:
        return node.value
    return None


def identifiers(tree):
    out = set()
    for n in ast.walk(tree):
        if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            out.add(n.name)
        elif isinstance(n, ast.Attribute):
            out.add(n.attr)
        elif isinstance(n, ast.Name):
            out.add(n.id)
        elif isinstance(n, ast.arg):
            out.add(n.arg)
        elif isinstance(n, ast.keyword) and n.arg is not None:
            out.add(n.arg)
        elif isinstance(n, ast.alias):
            out.add(bound(n))
    return out


def mapping(d):
    return "{" + ", ".join(f"{k!r}: {d[k]!r}" for k in sorted(d)) + "}"


def facts_line(src):
    try:
        tree = ast.parse(src)
    except (SyntaxError, ValueError):
        return "ERR"
    np, pd, frm = imports(tree)
    binds = bindings(tree)
    nums = constants(binds, number, True)
    texts = constants(binds, text, False)
    return (f"np={sorted(np)!r} pd={sorted(pd)!r} from={mapping(frm)} num={mapping(nums)} "
            f"str={mapping(texts)} ids={sorted(identifiers(tree))!r}")


def main(text_in):
    out = []
    for line in text_in.split("\n"):
        if line.startswith("s"):
            src = bytes.fromhex(line[1:]).decode("utf-8").replace("\r\n", "\n").replace("\r", "\n")
            out.append(facts_line(src))
    return "".join(x + "\n" for x in out)
