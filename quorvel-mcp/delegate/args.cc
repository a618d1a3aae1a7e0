/*
 * Takes a tool call's arguments through three steps: read turns JSON into a record, check applies
 * limits on its values, and params writes the record back as JSON. Failures in read come from
 * schema_error and carry a description in untrusted_text; failures in check come from invalid and
 * carry a fixed message. The steps do not call one another, so a caller must run check before it
 * sends what params returns.
 */
#include "quorvel-mcp/delegate/args.h"

#include <algorithm>
#include <array>

#include "qv-json/fields.h"
#include "quorvel-mcp/core/chars.h"
#include "quorvel-mcp/core/untrusted.h"

namespace qv::mcp::bound {
namespace {

// These two lists are enforced in read, so an unlisted word is a schema error. The enums in the
// catalogue repeat them and must change with them.
constexpr std::array<std::string_view, 2> kProviders = {"claude", "codex"};
constexpr std::array<std::string_view, 2> kWaits = {"async", "wait"};
// Enforced in check and not in read, so an unlisted mode gives "unknown runtimeMode" instead of
// the schema error.
constexpr std::array<std::string_view, 6> kRuntimeModes = {"inherit",     "approval-required",
                                                           "auto-accept-edits", "auto",
                                                           "full-access", "full-access-unsandboxed"};
// One hour: 60 * 60 * 1000 ms.
constexpr std::uint64_t kMaxTimeoutMs = 3600000;

// The description can quote names that the agent sent, such as an unknown field, so it is kept out
// of the fixed message.
ToolError schema_error(const std::string& description) {
  ToolError e = ToolError::make("invalid_params", "The arguments do not match the tool's schema.",
                                "Send only the fields the schema lists.");
  e.untrusted_text = text::untrusted_up_to(description, 2048);
  return e;
}

template <std::size_t N>
std::expected<void, ToolError> word_in(const std::string& word, const std::array<std::string_view, N>& words) {
  if (std::find(words.begin(), words.end(), word) != words.end()) return {};
  return std::unexpected(schema_error(json::unknown_variant(word, words)));
}

// Whether anything but white space is left once both ends are trimmed.
bool blank(std::string_view s) { return text::trimmed_chars(s) == 0; }

// Characters are judged byte by byte, so a space, a slash or a non-ASCII letter fails. The empty
// test is needed because all_of is true for an empty range.
bool model_name(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '[' || c == ']' || c == '_';
  });
}

// The setup callback registers the members before the reading starts; a member it does not
// register is refused as unknown. The variables it binds must still be alive when read runs.
template <typename Read>
std::expected<void, ToolError> read_record(const json::Value& arguments, std::string_view name, Read setup) {
  json::Record record(name);
  setup(record);
  if (auto r = record.read(arguments); !r) return std::unexpected(schema_error(r.error()));
  return {};
}

}  // namespace

bool is_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

ToolError invalid(std::string message) {
  return ToolError::make("invalid_params", std::move(message), "Check the arguments against the tool's schema.");
}

std::expected<void, ToolError> read_no_args(const json::Value& arguments) {
  return read_record(arguments, "NoArgs", [](json::Record&) {});
}

std::expected<DelegateArgs, ToolError> DelegateArgs::read(const json::Value& arguments) {
  DelegateArgs a;
  // Kept as a raw object at first, since its members need a record of their own, with its own
  // required and unknown fields.
  std::optional<json::Object> target;
  auto r = read_record(arguments, "DelegateArgs", [&](json::Record& rec) {
    rec.required("task", a.task)
        .optional("target", target)
        .optional("title", a.title)
        .optional("mode", a.mode)
        .optional("timeoutMs", a.timeoutMs)
        .optional("runtimeMode", a.runtimeMode)
        .optional("clientRequestId", a.clientRequestId);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  // A null target counts as absent and skips this block; an empty object enters it and fails for
  // want of a provider.
  if (target) {
    Target t;
    auto rt = read_record(*target, "Target", [&](json::Record& rec) {
      rec.required("provider", t.provider).optional("model", t.model);
    });
    if (!rt) return std::unexpected(std::move(rt.error()));
    if (auto w = word_in(t.provider, kProviders); !w) return std::unexpected(std::move(w.error()));
    a.target = std::move(t);
  }
  if (a.mode) {
    if (auto w = word_in(*a.mode, kWaits); !w) return std::unexpected(std::move(w.error()));
  }
  return a;
}

std::expected<void, ToolError> DelegateArgs::check() const {
  // The limit counts bytes: 16383 letters and one two-byte character make 16385 and fail.
  if (blank(task) || task.size() > 16384) return std::unexpected(invalid("task must be 1 to 16384 bytes"));
  if (title) {
    // Counted in code points, unlike the task: 80 two-byte characters are 160 bytes and still
    // pass. Spaces at the ends count towards the 80.
    const auto chars = text::code_points(*title);
    // Covers the C0 controls, DEL and the C1 controls, so tab, line feed and U+0085 are refused.
    const bool control = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    });
    if (blank(*title) || chars.size() > 80 || control) {
      return std::unexpected(invalid("title must be 1 to 80 characters on one plain line"));
    }
  }
  if (target && target->model && !model_name(*target->model)) {
    return std::unexpected(invalid("model name is not allowed"));
  }
  if (timeoutMs) {
    // Tested before the range, so a timeout of 0 without mode wait reports the mode. An absent
    // mode is refused as well.
    if (!mode || *mode != "wait") return std::unexpected(invalid("timeoutMs only goes with mode wait"));
    if (*timeoutMs < 1 || *timeoutMs > kMaxTimeoutMs) return std::unexpected(invalid("timeoutMs must be 1 to 3600000"));
  }
  if (runtimeMode && std::find(kRuntimeModes.begin(), kRuntimeModes.end(), *runtimeMode) == kRuntimeModes.end()) {
    return std::unexpected(invalid("unknown runtimeMode"));
  }
  if (clientRequestId && !is_id(*clientRequestId)) return std::unexpected(invalid("bad clientRequestId"));
  return {};
}

json::Value DelegateArgs::params() const {
  // Members are written in this fixed order, whatever order the call used.
  json::Object out{{"task", task}};
  if (target) {
    json::Object t{{"provider", target->provider}};
    if (target->model) t.set("model", *target->model);
    out.set("target", std::move(t));
  }
  if (title) out.set("title", *title);
  if (mode) out.set("mode", *mode);
  if (timeoutMs) out.set("timeoutMs", *timeoutMs);
  if (runtimeMode) out.set("runtimeMode", *runtimeMode);
  if (clientRequestId) out.set("clientRequestId", *clientRequestId);
  return out;
}

std::expected<TaskArgs, ToolError> TaskArgs::read(const json::Value& arguments) {
  TaskArgs a;
  auto r = read_record(arguments, "TaskArgs", [&](json::Record& rec) { rec.required("taskId", a.taskId); });
  if (!r) return std::unexpected(std::move(r.error()));
  return a;
}

std::expected<void, ToolError> TaskArgs::check() const {
  if (!is_id(taskId)) return std::unexpected(invalid("bad taskId"));
  return {};
}

json::Value TaskArgs::params() const { return json::Object{{"taskId", taskId}}; }

std::expected<AnswerArgs, ToolError> AnswerArgs::read(const json::Value& arguments) {
  AnswerArgs a;
  auto r = read_record(arguments, "AnswerArgs", [&](json::Record& rec) {
    rec.required("taskId", a.taskId).required("requestId", a.requestId).required("text", a.text);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return a;
}

std::expected<void, ToolError> AnswerArgs::check() const {
  // One message serves both ids, so it does not tell which of them failed.
  if (!is_id(taskId) || !is_id(requestId)) return std::unexpected(invalid("bad taskId or requestId"));
  // Bytes again: 2000 three-byte characters are 6000 bytes and fail, though they number fewer than
  // 4096.
  if (blank(text) || text.size() > 4096) return std::unexpected(invalid("text must be 1 to 4096 bytes"));
  return {};
}

json::Value AnswerArgs::params() const {
  return json::Object{{"taskId", taskId}, {"requestId", requestId}, {"text", text}};
}

}  // namespace qv::mcp::bound
