#include "qv-py/protocol/worker_answer.h"

#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-py/protocol/members.h"

namespace qv::protocol {

namespace {

constexpr std::string_view kKindWords[] = {
    "missing_dependency", "data_error",     "user_exception", "entry_not_found",
    "bad_output",         "internal",       "source_changed", "code_not_source",
    "code_outside",       "coding_refused", "python_child_refused", "resource_limit",
};

std::expected<WorkerOk, std::string> read_ok(const json::Value& v) {
  WorkerOk ok;
  auto r = Members()
               .required("rows", ok.rows)
               .required("columns", ok.columns)
               .required("input_rows", ok.input_rows)
               .required("python_ms", ok.python_ms)
               .read(v, "struct WorkerOk");
  if (!r) return std::unexpected(r.error());
  return ok;
}

std::expected<WorkerErr, std::string> read_err(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum WorkerErr"));
  const json::Value* kind = nullptr;
  for (const auto& [key, value] : v.as_object()) {
    if (key != "kind") continue;
    if (kind) return std::unexpected(json::duplicate_field("kind"));
    kind = &value;
  }
  if (!kind) return std::unexpected(json::missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "variant identifier"));
  std::size_t i = 0;
  while (i < std::size(kKindWords) && kKindWords[i] != kind->as_string()) ++i;
  if (i == std::size(kKindWords)) return std::unexpected(json::unknown_variant(kind->as_string(), kKindWords));

  WorkerErr e;
  e.kind = static_cast<WorkerErrKind>(i);
  Members m;
  switch (e.kind) {
    case WorkerErrKind::missing_dependency: m.required("module", e.module).required("message", e.message); break;
    case WorkerErrKind::data_error:
      m.required("exc_type", e.exc_type).required("message", e.message).required("traceback", e.traceback);
      break;
    case WorkerErrKind::user_exception:
      m.required("phase", e.phase)
          .required("exc_type", e.exc_type)
          .required("message", e.message)
          .required("traceback", e.traceback);
      break;
    case WorkerErrKind::entry_not_found: m.required("entry", e.entry).required("available", e.available); break;
    case WorkerErrKind::bad_output: m.required("message", e.message); break;
    case WorkerErrKind::internal: m.required("message", e.message).required("traceback", e.traceback); break;
    case WorkerErrKind::source_changed:
      m.required("path", e.path).required("expected_sha256", e.expected_sha256).required("sha256", e.sha256);
      break;
    case WorkerErrKind::code_not_source:
    case WorkerErrKind::code_outside:
    case WorkerErrKind::coding_refused:
    case WorkerErrKind::python_child_refused: m.required("path", e.path); break;
    case WorkerErrKind::resource_limit: m.required("limit", e.limit).required("value", e.value); break;
  }
  if (auto r = m.read(v, "struct WorkerErr"); !r) return std::unexpected(r.error());
  return e;
}

}  // namespace

std::string_view kind_word(WorkerErrKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

std::string UnreadableAnswer::message() const {
  return (as_result ? "unreadable worker result: " : "unreadable worker error: ") + description;
}

std::expected<WorkerAnswer, UnreadableAnswer> decode_answer(std::string_view text) {
  auto value = json::read(text);
  if (!value) return std::unexpected(UnreadableAnswer{true, value.error().message()});
  const json::Value* ok = value->find("ok");
  if (ok && ok->is_bool() && ok->as_bool()) {
    auto r = read_ok(*value);
    if (!r) return std::unexpected(UnreadableAnswer{true, r.error()});
    return std::expected<WorkerAnswer, UnreadableAnswer>(std::in_place, std::in_place_type<WorkerOk>, std::move(*r));
  }
  auto e = read_err(*value);
  if (!e) return std::unexpected(UnreadableAnswer{false, e.error()});
  return std::expected<WorkerAnswer, UnreadableAnswer>(std::in_place, std::in_place_type<WorkerErr>, std::move(*e));
}

std::string data_error_answer(std::string_view message) {
  return json::write(json::Object{{"ok", false},
                                  {"kind", "data_error"},
                                  {"exc_type", "OSError"},
                                  {"message", message},
                                  {"traceback", ""}});
}

std::string internal_answer(std::string_view message, std::string_view traceback) {
  return json::write(json::Object{{"ok", false}, {"kind", "internal"}, {"message", message}, {"traceback", traceback}});
}

std::string refusal_answer(const WorkerErr& refusal) {
  json::Object o{{"kind", kind_word(refusal.kind)}, {"path", refusal.path}};
  if (refusal.kind == WorkerErrKind::source_changed) {
    o.push_back("expected_sha256", refusal.expected_sha256);
    o.push_back("sha256", refusal.sha256);
  }
  o.push_back("ok", false);
  return json::write(o);
}

}  // namespace qv::protocol
