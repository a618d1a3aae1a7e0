// Runs a Python script under CPython 3.13 (the pinned WebAssembly build,
// loaded from node_modules with no network): the script defines
// main(text) -> str; it gets standard input and its answer is printed.
const path = require("path");
const fs = require("fs");
const { loadPyodide } = require("pyodide");

(async () => {
  const py = await loadPyodide({ indexURL: path.join(__dirname, "node_modules/pyodide") + "/" });
  py.runPython(fs.readFileSync(process.argv[2], "utf8"));
  const main = py.globals.get("main");
  process.stdout.write(main(fs.readFileSync(0, "utf8")));
})();
