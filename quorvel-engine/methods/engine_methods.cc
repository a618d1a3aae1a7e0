#include "quorvel-engine/methods/engine_methods.h"

#include <chrono>

#include "qv-py/run/runtime/python_choice.h"
#include "qv-sys/version.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/run/sandbox_gate.h"

namespace qv::methods {

namespace {

struct SleepParams {
  static constexpr std::string_view kName = "SleepParams";
  std::uint64_t ms = 0;
  void fields(json::Record& r) { r.required("ms", ms); }
};

}  // namespace

Result<> engine_ping(core::Engine&, const core::Ctx&, json::Value params, const trust::Trust&) {
  if (auto ok = core::no_params(params); !ok) return std::unexpected(ok.error());
  return json::Object{{"pong", true}};
}

Result<> engine_version(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust&) {
  if (auto ok = core::no_params(params); !ok) return std::unexpected(ok.error());
  json::Array names;
  for (const auto& m : method_table()) names.emplace_back(m.name);
  return json::Object{
      {"name", "quorvel-engine"},
      {"version", std::string(kVersion)},
      {"protocol", 2},
      {"embedded_python", runtime::kVersion},
      {"methods", std::move(names)},
      {"not_wired", json::Array{}},
      {"python_source", engine.python_choice.shipped() ? "bundle" : "none"},
      {"build", build_facts(engine)},
  };
}

Result<> engine_sleep(core::Engine&, const core::Ctx& ctx, json::Value params, const trust::Trust&) {
  auto p = core::parse<SleepParams>(params);
  if (!p) return std::unexpected(p.error());
  if (p->ms > kMaxSleepMs) return std::unexpected(invalid_params("ms must be at most 60000"));
  ctx.progress("sleeping", 0.0);
  if (sys::sleep_for(std::chrono::milliseconds(p->ms), ctx.cancel) == sys::Wait::cancelled)
    return std::unexpected(cancelled());
  ctx.progress("done", 1.0);
  return json::Object{{"slept_ms", p->ms}};
}

Result<> sandbox_status(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust&) {
  if (auto ok = core::no_params(params); !ok) return std::unexpected(ok.error());
  auto s = sandbox_gate::status(engine, ctx.cancel);
  if (!s) return std::unexpected(s.error());
  return s->to_json();
}

}  // namespace qv::methods
