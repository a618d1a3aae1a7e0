// CPython 3.13 (the pinned WebAssembly build, loaded from node_modules with
// no network) as the reference parser. Reads file paths on standard input,
// one a line, and prints one line per file: "OK " and
// ast.dump(ast.parse(src), include_attributes=True), or "ERR ", the byte
// offset where the SyntaxError starts and its message. Sources are
// newline-normalised first, as the reviewer does. "--no-positions" drops the
// attributes.
const path = require("path");
const fs = require("fs");
const { loadPyodide } = require("pyodide");

const PY = `
import ast, warnings
warnings.simplefilter("ignore")

def byte_offset(src, lineno, offset):
    lines = src.split("\\n")
    if lineno is None or lineno < 1:
        return 0
    if lineno > len(lines):
        return len(src.encode("utf-8", "surrogatepass"))
    base = sum(len(l.encode("utf-8", "surrogatepass")) + 1 for l in lines[: lineno - 1])
    chars = lines[lineno - 1]
    k = max((offset or 1) - 1, 0)
    if k <= len(chars):
        return base + len(chars[:k].encode("utf-8", "surrogatepass"))
    return base + len(chars.encode("utf-8", "surrogatepass")) + (k - len(chars))

def one(src, positions):
    try:
        tree = ast.parse(src)
    except SyntaxError as e:
        return "ERR %d %s" % (byte_offset(src, e.lineno, e.offset), e.msg)
    except (ValueError, MemoryError, RecursionError) as e:
        return "EXC %s" % type(e).__name__
    try:
        return "OK " + ast.dump(tree, include_attributes=positions)
    except ValueError:  # an int too long to print
        return "EXC raised"

def batch(sources, positions):
    return [one(s, positions) for s in sources]
`;

(async () => {
  const positions = !process.argv.includes("--no-positions");
  const py = await loadPyodide({ indexURL: path.join(__dirname, "node_modules/pyodide") + "/" });
  py.runPython(PY);
  const batch = py.globals.get("batch");
  const paths = fs.readFileSync(0, "utf8").split("\n").filter((p) => p.length > 0);
  const chunk = 64;
  for (let i = 0; i < paths.length; i += chunk) {
    const sources = paths.slice(i, i + chunk).map((p) =>
      fs.readFileSync(p, "utf8").replace(/\r\n?/g, "\n"));
    const res = batch(sources, positions);
    const lines = res.toJs();
    res.destroy();
    process.stdout.write(lines.join("\n") + "\n");
  }
})();
