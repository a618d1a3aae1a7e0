// Generates ../unitables_data.cc from CPython 3.13's unicodedata (Unicode
// 15.1) running in the pinned WebAssembly interpreter. Run: node gen_unitables.js
const path = require("path");
const fs = require("fs");
const { loadPyodide } = require("pyodide");
(async () => {
  const py = await loadPyodide({ indexURL: path.join(__dirname, "node_modules/pyodide") + "/" });
  const out = py.runPython(fs.readFileSync(path.join(__dirname, "gen_unitables.py"), "utf8"));
  fs.writeFileSync(path.join(__dirname, "..", "unitables_data.cc"), out);
})();
