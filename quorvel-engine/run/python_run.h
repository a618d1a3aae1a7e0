// python.run: one strategy run of a project file, and the engine's Python
// runtime that every run uses (probed once, then kept).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv-json/fields.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"
#include "quorvel-engine/core/trust.h"

namespace qv::methods {

struct PythonRunParams {
  static constexpr std::string_view kName = "PythonRunParams";
  std::string file;
  std::string entry;
  std::string data_path;
  std::optional<std::uint64_t> timeout_ms;
  json::Value input;  // "pandas" or "arrow"; null or absent is "pandas"
  std::optional<std::uint64_t> preview_rows;
  std::optional<bool> no_ask;
  void fields(json::Record& r) {
    r.required("file", file)
        .required("entry", entry)
        .required("data_path", data_path)
        .optional("timeout_ms", timeout_ms)
        .optional("input", input)
        .optional("preview_rows", preview_rows)
        .optional("no_ask", no_ask);
  }
};

// The runtime of the start-up choice, probed on the first call that needs it
// and kept for the life of the process; a failed probe keeps nothing.
Result<runtime::PythonRuntime> engine_python(core::Engine& engine, const sys::CancelToken& cancel);

// -32602 pyc_magic_utf8 when the runtime's bytecode header reads as UTF-8 text.
std::optional<RpcError> pyc_magic_refusal(const runtime::PythonRuntime& runtime);

Result<> python_run(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::methods
