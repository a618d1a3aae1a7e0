// Runs a Python script under CPython 3.13 (the pinned WebAssembly build,
// loaded from node_modules with no network): the script defines
// main(text) -> str; it gets standard input and its answer is printed.
const path = require("path");
const fs = require("fs");
const { loadPyodide } = require("pyodide");

// Standard input whole; a large input through a non-blocking pipe makes a
// single readFileSync fail with EAGAIN, so it is read in pieces.
function readStdin() {
  const chunks = [];
  const buf = Buffer.alloc(1 << 16);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (;;) {
    let n;
    try {
      n = fs.readSync(0, buf, 0, buf.length, null);
    } catch (e) {
      if (e.code !== "EAGAIN") throw e;
      Atomics.wait(pause, 0, 0, 5);
      continue;
    }
    if (n === 0) break;
    chunks.push(Buffer.from(buf.subarray(0, n)));
  }
  return Buffer.concat(chunks).toString("utf8");
}

(async () => {
  const py = await loadPyodide({ indexURL: path.join(__dirname, "node_modules/pyodide") + "/" });
  py.runPython(fs.readFileSync(process.argv[2], "utf8"));
  const main = py.globals.get("main");
  process.stdout.write(main(readStdin()));
})();
