"""The parser against CPython 3.13 (the oracle in oracle/) on the newer syntax
and on chosen errors: the same dump with positions, or the same error offset."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "oracle"))
import corpus  # noqa: E402

# Newer syntax and corners the corpus (written for 3.11) rarely reaches.
SNIPPETS = [
    "type A[T: int = str, *Ts = *tuple[int], **P = [int]] = list[T]\n",
    "def f[T, *Ts, **P](x: T, *a: *Ts) -> T: ...\nclass C[T](Base, metaclass=M): pass\n",
    "f'{x!r:>{width}.{prec}f} {y=} {z = !s} {"'"'"nested"'"'"} {a:{b}{c}d}'\n",
    "f'''{\n  x  # comment\n  + 1\n}''' f'a{{b}}c' 'd'\n",
    "f'{x:=5}' f'{(x:=5)}' f'{lambda: 1}' f'{x!a}' rf'\\d{x}\\n'\n",
    "u'a' 'b'; b'x' b'\\x00\\777'; '\\N{BULLET}\\u2028\\U0001F600\\ud800'\n",
    "match p:\n case [1, *rest] | (2, 3): pass\n case {'k': v, **kw}: pass\n"
    " case Point(1, y=-2.5+3j) as q if q: pass\n case None | True | -1 | a.b.c: pass\n case _: pass\n",
    "match = case = type = 1\nmatch(x)\nmatch[x]\nprint(type)\n",
    "try:\n pass\nexcept* (A, B) as e:\n pass\n",
    "async def g():\n async with a as b, c:\n  async for x in y: await z\n return [i async for i in w]\n",
    "with (open(a) as f, open(b) as g,):\n pass\nwith (a, b) as c: pass\nwith (a): pass\n",
    "@dec\n# c\n\n@other(1)\ndef f(a, /, b=1, *c, d, e=2, **g): yield from h\n",
    "if a:\n  x\nelif b:\n  y\nelif c: z\nelse:\n  w\n",
    "x = [*a, *b]; y = {**c, 'd': 1}; z = (yield); del a[0], b.c, (d, e)\n",
    "a[1:2, ::3, ...]; a[*b]; a[b:=1]; lambda *a, b=1, **c: 0\n",
    "sum(x for x in y if x); sum((x for x in y)); f(a, *b, c=1, **d)\n",
    "x: int = 1; (y): int; z.a: str; w[0]: list = []\nglobal q\nnonlocal_ = 1\n",
    "\xef\xac\x81 = \xe2\x84\x8c\xe2\x84\xaf = 1\n".encode("latin-1").decode("utf-8"),
    "if x:\n\tpass\n",
    "0xFF + 0o17 + 0b101 + 1_000 + 1e-5 + 1.5j + .5 + 5. + 1E+3\n",
    "x = 1 \\\n  + 2\n",
    "'\\N{LINE FEED}\\N{nbsp}\\N{BYTE ORDER MARK}\\N{LATIN CAPITAL LETTER GHA}\\N{vs1}'\n",
    # Errors.
    "print(1 2)\n", "x = (1,\n", "f(a for a in b, c)\n", "f'{}'\n", "x = 'abc\n", "a\n    b\n",
    "if x:\n    a\n  b\n", "$\n", "0777\n", "1abc\n", "t'x'\n", "try:\n pass\nexcept A, B:\n pass\n",
    "f() = 1\n", "def f(a=1, b): pass\n", "x = )\n", "(" * 201 + ")" * 201 + "\n",
    "".join(" " * k + "if x:\n" for k in range(100)) + " " * 100 + "pass\n",
    "x = " + "9" * 4301 + "\n", "x = 0x" + "f" * 5000 + "\n", "'\\N{NO SUCH NAME}'\n", "'\\N{LATIN SMALL LETTER R WITH TILDE}'\n", "b'\xc3\xa9'\n".encode("latin-1").decode("utf-8"),
    "\tif x:\n        a\n\tb\n", "if x:\n\tpass\n        pass\n",
    "+ create:\n  pass\n", "(a, b):\n", "[a]: (1 2)\n", "x = {1: 2, 3 + 4 5}\n", "x = {**a, 3 if 4}\n",
    "f(format=format, check,\n  preset=preset)\n", "f(**k, b, c d)\n",
    "class A:\n    def f(self):\n        pass\n\\\n    def g(self):\n        pass\n", "if x:\n  a\n \\\n  b\n",
    "x = 1\n\\\n", "x = (1 +\n\\\n", "if x:\n    if y:\n  z\n", "if x:\n  if y:\n", "try:\n  pass\n\n# c\n",
    "class A:\n  @d\n", "x = 1\n@dec\n", "@dec", "if x:\n  @d", "match x:\n  case 1:\n",
    "warn(\n    f\"Operation {type(", "f\"{a:{b", "f\"{a(b)\n", "f\"{a}", "f\"{f\"abc", "f'''{a(\n",
    "for line * contents:\n  pass\n", "for a, b + 1 in c: pass\n", "for x in y if z else w: pass\n",
]

# Hand-written corners where the two parsers once disagreed: stars and rests
# outside sequences, bare generators as bases, nesting and byte limits, the
# kind and format-spec shapes of valid code, and error offsets.
CORNERS = [
    "match x:\n case *a: pass\n", "match x:\n case (*a): pass\n", "match x:\n case {**_}: pass\n",
    "match x:\n case {0: *x}: pass\n", "match x:\n case A(*a): pass\n", "match *e:\n case 1: pass\n",
    "match x:\n case [*a]: pass\n", "match x:\n case *a, b: pass\n", "match x:\n case (a, *_): pass\n",
    "match x:\n case {**rest}: pass\n", "match *e, f:\n case 1: pass\n",
    "match x:\n case f'{y}': pass\n", "match x:\n case {f'k': 1}: pass\n",
    "class A(x for x in y): pass\n", "class A[T](x for x in y): pass\n", "class A(x async for x in y): pass\n",
    "class A((x for x in y)): pass\n", "class A(b, x for x in y): pass\n",
    "f'" + "{f'" * 148 + "x" + "'}" * 148 + "'\n", "f'" + "{f'" * 149 + "x" + "'}" * 149 + "'\n",
    "f'" + "{rf'" * 149 + "x" + "'}" * 149 + "'\n", "f'" + "{f'''" * 149 + "x" + "'''}" * 149 + "'\n",
    "x = 'a\x00b'\n", "# a\x00b\nx = 1\n",
    "U'x'\n", "U'a' 'b'\n", "'a' U'b'\n", "u'a' f'b'\n", "u'a' 'b'\n",
    "f'{x:\\N{BULLET}b}'\n", "f'{x:a\\N{BULLET}b}'\n", "f'{x:\\N{BULLET}\\N{BULLET}}'\n", "f'{x:\\N{BULLET}}'\n",
    "f'{x:\\N{BULLET}b{y}}'\n", "f'{x:a{y}\\N{BULLET}b}'\n", "f'{x:\\\\N{y}}'\n",
    "0x\n", "0xg\n", "0x_\n", "0x \n", "0o\n", "0o_\n", "0b1_\n", "0b1_a\n", "0b1_2\n", "1_\n", "1_", "1__0\n",
    "1_a\n", "1e+\n", "1e+a\n", "1_e5\n", "1.5_\n", "1_j\n", "x = 1_ + 2\n",
    "b'a' 'b'\n", "x = 1\ny = b'a' 'b'\n", "b'a' 'b'  # c\n", "(b'a'\n 'b')\n", "b'a' f'b'\n", "'a' b'b' 'c'\n",
    "f(**a, *b)\n", "f(**a,\n *b)\n", "f(x, **a, *b, c)\n", "f(**a, *b, **c)\n", "f(**a, x=1, *b)\n",
    "from x import a,\n", "from x import a, \n", "from x import a,  # c\n", "from x import a, b,\n",
    "f'{x! r}'\n", "f'{x!  r}'\n", "f'{x! r:>3}'\n", "x = f'ab{x! r}'\n",
    "f'\\N{NO SUCH NAME}'\n", "f'a\\N{NO SUCH NAME}'\n", "f'{x}\\N{NO SUCH}'\n", "f'\\N{NO SUCH NAME}{x}'\n",
    "'\'\'abc\n", "'\'\'abc", "x = '\'\'a\nb\n", "f'\'\'a\nb\n", "f'\'\'a\nb",
    # The error CPython names first among several.
    '{**a for a in b}\n', '{**a for a in b\n', 'x = {**a for a in b if c}\n', '{**a, **b for x in y}\n',
    '{1: 2, **a for a in b}\n', 'print(*a for a in b)\n', 'print(x, *a for a in b)\n', 'f(*a for a in b if c)\n',
    'f(*a for)\n', 'f(*a)\n', 'e if c.\n', 'e if c\n', 'x = e if c +\n', 'x = e if not c.\n', 'x = e if lambda: 1\n',
    'x = e if (c)\n', 'x = e if c. else d\n', 'e if not\n', '[a if b. for x in y]\n', 'def f[T: *int](): pass\n',
    'def f[T: int](): pass\n', 'def f[*T: int](): pass\n', 'def f[](): pass\n', 'class A[T: *int]: pass\n',
    'type X[T: *int] = int\n', 'def f[T, *](): pass\n', "match x:\n case {**_, 'a': 1}: pass\n",
    'print(x, *a for a in b)\n', 'f(x=1, *a for a in b)\n', 'f(**k, *a for a in b)\n', 'f(x, *a for a in b, c)\n',
    'x = e if not c.\n', 'x = e if -c.\n', 'x = e if await c.\n', 'x = e if c.d.\n', 'x = e if c[\n',
]


def write_all(folder, texts):
    paths = []
    for k, text in enumerate(texts):
        p = Path(folder) / f"s{k:04d}.py"
        p.write_text(text, "utf-8")
        paths.append(str(p))
    return paths


class SnippetsTest(unittest.TestCase):
    def assert_agree(self, paths):
        bad = corpus.compare(paths)
        self.assertEqual(bad, [], corpus.disagreements(bad))

    def test_snippets_match_cpython(self):
        with tempfile.TemporaryDirectory() as d:
            self.assert_agree(write_all(d, SNIPPETS))

    def test_corners_match_cpython(self):
        with tempfile.TemporaryDirectory() as d:
            self.assert_agree(write_all(d, CORNERS))



if __name__ == "__main__":
    unittest.main()
