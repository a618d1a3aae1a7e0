/*
 * Reads the JSON arguments of a tool call into a typed record, or gives one ToolError that tells
 * the agent what to mend. parse lists the record's fields as pointers into a fresh record,
 * read_fields matches the sent members against that list, and read_value writes each value through
 * its pointer. The first fault ends the reading, the half-filled record is dropped, and refused
 * words the error. Two separate helpers take ids and dates of a fixed form out of JSON values.
 */
#include "quorvel-mcp/args/args.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "qv-json/fields.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/core/values.h"

namespace qv::mcp::tools {
namespace {

// The order must match the View enumerators, because the reader and view_name convert between
// index and enumerator by a cast: "validate" at index 2 is View::validate. The words in must_of
// repeat this list and have to change with it.
constexpr std::array<std::string_view, 4> kViews = {"home", "results", "validate", "journal"};

// Where a member's value goes; the kind of target decides how it is read.
using Target = std::variant<std::string*, std::optional<std::string>*, std::optional<json::Object>*,
                            std::optional<CostArgs>*, std::optional<double>*, bool*, View*>;

// One row of a record's schema. The target points into the record being filled, so a row is valid
// only while that record stays in place.
struct Field {
  std::string_view name;
  Target target;
  bool required = false;
  std::string_view must = {};  // what the value must be, where its type alone does not say
};

// A refusal: the reader's description, and for a member that is missing or
// of the wrong type, the member and what its value must be, which the
// agent-facing message and fix name (both are the schema's words, never the
// agent's).
struct Fault {
  // It may quote what the agent sent, so it reaches the error only as untrusted text.
  std::string description;
  std::string member = {};  // empty when the fault names no member of ours
  std::string must = {};
  bool missing = false;
  std::string_view got = {};  // the type the member's value has, when that type is the fault
};

using Read = std::expected<void, Fault>;

// Makes a fault that names no member, for which refused keeps the general message and fix.
std::unexpected<Fault> fault(std::string description) {
  Fault f;
  f.description = std::move(description);
  return std::unexpected(std::move(f));
}

// path: the member the fields lie in ("costs"), empty at the top.
Read read_fields(const json::Object& object, std::span<const Field> fields, std::string_view path = {});

// "costs" and "slippage_bps" give "costs.slippage_bps"; an empty path gives the bare name.
std::string member_path(std::string_view path, std::string_view name) {
  return path.empty() ? std::string(name) : std::string(path) + "." + std::string(name);
}

// The field's own words win over those of its type. The visitor has one overload per target type
// and no catch-all, so a new type in Target does not compile until it has words here and a reader
// in read_value.
std::string_view must_of(const Field& field) {
  if (!field.must.empty()) return field.must;
  struct Visitor {
    std::string_view operator()(std::string*) const { return "a string"; }
    std::string_view operator()(std::optional<std::string>*) const { return "a string"; }
    std::string_view operator()(std::optional<json::Object>*) const { return "an object"; }
    std::string_view operator()(std::optional<CostArgs>*) const {
      return "an object of the numbers commission_bps, slippage_bps and borrow_bps";
    }
    std::string_view operator()(std::optional<double>*) const { return "a number"; }
    std::string_view operator()(bool*) const { return "true or false"; }
    std::string_view operator()(View*) const { return "one of home, results, validate, journal"; }
  };
  return std::visit(Visitor{}, field.target);
}

// The kind goes into the untrusted description only. A text sent for a number is described with
// "f64" there, while the fix takes "a number" from must_of.
std::string wrong_type(const json::Value& v, std::string_view kind) { return json::invalid_type(v, kind); }

// Fills a local record and hands it over only once every member has been read. An empty object
// sets the costs with all three numbers absent, whereas null leaves the costs themselves unset.
Read read_costs(const json::Object& object, std::optional<CostArgs>& out) {
  CostArgs costs;
  const std::array<Field, 3> fields = {{{"commission_bps", &costs.commission_bps},
                                        {"slippage_bps", &costs.slippage_bps},
                                        {"borrow_bps", &costs.borrow_bps}}};
  if (auto read = read_fields(object, fields, "costs"); !read) return read;
  out = costs;
  return {};
}

// The type of a value as the schema would name it.
std::string_view type_word(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::null: return "null";
    case json::Value::Kind::boolean: return "a boolean";
    case json::Value::Kind::string: return "a string";
    case json::Value::Kind::array: return "a list";
    case json::Value::Kind::object: return "an object";
    // Every kind not listed above counts as a number, so a new kind that is not one needs its own
    // case.
    default: return "a number";
  }
}

// Why a value does not fit its target: the reader's description, and
// whether its type is the fault (else a word outside the list).
struct Misfit {
  std::string description;
  bool type = true;
};

std::expected<void, Misfit> read_value(const json::Value& v, const Target& target) {
  using Value = std::expected<void, Misfit>;
  struct Visitor {
    const json::Value& v;
    Value operator()(std::string* out) const {
      if (!v.is_string()) return std::unexpected(Misfit{wrong_type(v, "a string")});
      *out = v.as_string();
      return {};
    }
    Value operator()(std::optional<std::string>* out) const {
      // Null leaves an optional target unset, as if the member had not been sent. The plain
      // string, bool and View targets have no such branch and refuse null.
      if (v.is_null()) return {};
      if (!v.is_string()) return std::unexpected(Misfit{wrong_type(v, "a string")});
      *out = v.as_string();
      return {};
    }
    Value operator()(std::optional<json::Object>* out) const {
      if (v.is_null()) return {};
      if (!v.is_object()) return std::unexpected(Misfit{wrong_type(v, "a map")});
      *out = v.as_object();
      return {};
    }
    Value operator()(std::optional<CostArgs>*) const {  // an object goes to read_costs
      if (v.is_null()) return {};
      // read_fields has already diverted objects, so what arrives here is neither an object nor
      // null.
      return std::unexpected(Misfit{wrong_type(v, "an object")});
    }
    Value operator()(std::optional<double>* out) const {
      if (v.is_null()) return {};
      if (!v.is_number()) return std::unexpected(Misfit{wrong_type(v, "f64")});
      *out = v.to_double();
      return {};
    }
    Value operator()(bool* out) const {
      // There is no conversion: the number 1 or the text "true" is a type fault.
      if (!v.is_bool()) return std::unexpected(Misfit{wrong_type(v, "a boolean")});
      *out = v.as_bool();
      return {};
    }
    Value operator()(View* out) const {
      if (!v.is_string()) return std::unexpected(Misfit{wrong_type(v, "string or map")});
      const auto at = std::find(kViews.begin(), kViews.end(), v.as_string());
      // The false marks a wrong word of the right type. "chart" is then answered with "The
      // argument view must be one of home, results, validate, journal.", while the number 3 is
      // also told that it is a number.
      if (at == kViews.end()) return std::unexpected(Misfit{json::unknown_variant(v.as_string(), kViews), false});
      *out = static_cast<View>(at - kViews.begin());
      return {};
    }
  };
  return std::visit(Visitor{v}, target);
}

// Reads what was sent first and looks for absent members last, so a misspelt name is reported
// before the gap it leaves: for a scan, {"fil": "a.py"} is refused for the unknown fil, not for
// the missing file.
Read read_fields(const json::Object& object, std::span<const Field> fields, std::string_view path) {
  // Faults of the member list itself name their member already; inside a
  // nested member they also say which one.
  const auto listed = [&](std::string description) -> std::string {
    if (path.empty()) return description;
    return "`" + std::string(path) + "`: " + description;
  };
  // Names, fields and seen share one index, so a position found in names serves all three.
  std::vector<std::string_view> names;
  for (const Field& f : fields) names.push_back(f.name);
  std::vector<const json::Object::Member*> members;
  for (const auto& member : object) members.push_back(&member);
  // Sorting pointers leaves the object untouched. Copies of a repeated name end up side by side in
  // the order sent, so the first is read and the second refused.
  std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<bool> seen(fields.size(), false);
  for (const auto* member : members) {
    const auto at = std::find(names.begin(), names.end(), member->first);
    // The unknown name is the agent's own text, so it stays in the description and is not set as
    // the fault's member.
    if (at == names.end()) return fault(listed(json::unknown_field(member->first, names)));
    const auto index = static_cast<std::size_t>(at - names.begin());
    const Field& field = fields[index];
    // A repeated member would let the agent's client and Quorvel read
    // different values, so it is refused.
    if (seen[index]) return fault(listed(json::duplicate_field(member->first)));
    // A null counts as seen too, so an optional member sent twice is a duplicate even when the
    // first was null.
    seen[index] = true;
    // A nested record names its own members.
    if (auto* costs = std::get_if<std::optional<CostArgs>*>(&field.target); costs && member->second.is_object()) {
      // The fault is passed on unchanged because it already carries its full path: {"costs":
      // {"slippage_bps": "5"}} names costs.slippage_bps.
      if (auto read = read_costs(member->second.as_object(), **costs); !read) return read;
      continue;
    }
    if (auto read = read_value(member->second, field.target); !read) {
      // A fault of one member's value names the member, so the agent knows
      // which one to mend: "`data_path`: invalid type: null, expected a string".
      const std::string where = member_path(path, field.name);
      return std::unexpected(Fault{"`" + where + "`: " + read.error().description, where, std::string(must_of(field)),
                                   false, read.error().type ? type_word(member->second) : std::string_view()});
    }
  }
  // Gaps are found in field order, not name order: a backtest without arguments is told of file
  // first, though entry and data_path are missing too.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(Fault{listed(json::missing_field(fields[i].name)), member_path(path, fields[i].name),
                                   std::string(must_of(fields[i])), true});
    }
  }
  return {};
}

// The members of each record, in record order.
std::vector<Field> fields_of(NoArgs&) { return {}; }
// The third value marks a required member. A record member without a row is refused as unknown
// when sent, so adding one to a record means adding its row.
std::vector<Field> fields_of(OpenArgs& a) { return {{"path", &a.path, true}, {"data_path", &a.data_path}}; }
std::vector<Field> fields_of(DataArgs& a) { return {{"data_path", &a.data_path, true}}; }
std::vector<Field> fields_of(ScanArgs& a) { return {{"file", &a.file, true}}; }
std::vector<Field> fields_of(BacktestArgs& a) {
  // params and grid share a target type, so only their own words tell the agent that a grid takes
  // lists. An absent validate keeps the record's false.
  return {{"file", &a.file, true},
          {"entry", &a.entry, true},
          {"data_path", &a.data_path, true},
          {"params", &a.params, false, "an object of parameter names and values"},
          {"grid", &a.grid, false, "an object of parameter names and lists of values"},
          {"costs", &a.costs},
          {"note", &a.note},
          {"idea", &a.idea},
          {"validate", &a.validate}};
}
std::vector<Field> fields_of(RunArgs& a) { return {{"run", &a.run, true}}; }
std::vector<Field> fields_of(RegisterArgs& a) {
  return {{"data_path", &a.data_path, true}, {"title", &a.title, true}, {"reason", &a.reason, true}};
}
std::vector<Field> fields_of(ConfirmArgs& a) { return {{"idea", &a.idea, true}, {"run", &a.run, true}}; }
std::vector<Field> fields_of(ConfirmResultArgs& a) { return {{"idea", &a.idea, true}}; }
// Since view is required, the record's default of home never stands in for an absent one; that
// call is refused.
std::vector<Field> fields_of(ShowArgs& a) { return {{"view", &a.view, true}, {"run", &a.run}}; }
std::vector<Field> fields_of(ExportArgs& a) { return {{"run", &a.run, true}, {"language", &a.language, true}}; }

}  // namespace

// The index is not checked, so the value must be one of the enumerators.
std::string_view view_name(View view) { return kViews[static_cast<std::size_t>(view)]; }

// Message and fix are fixed words; the description, which can hold a long name sent by the agent,
// is bounded and kept apart from them.
ToolError invalid_params(std::string_view description) {
  ToolError e = ToolError::make("invalid_params", "The arguments do not match the tool's schema.",
                                "Send only the fields the schema lists.");
  e.untrusted_text = text::untrusted_up_to(description, 2048);
  return e;
}

namespace {

// Starts from the general refusal and replaces message and fix only when the fault names a member
// of the schema.
ToolError refused(const Fault& fault) {
  ToolError e = invalid_params(fault.description);
  if (fault.member.empty()) return e;
  // Absence is handled first because such a fault has no type to report and would otherwise be
  // worded as a wrong value.
  if (fault.missing) {
    e.message = fmt::format("The argument {} is missing; the tool needs it.", fault.member);
    e.fix = fmt::format("Add {} to the arguments: {}.", fault.member, fault.must);
    return e;
  }
  // A null data_path reads "The argument data_path is null; it must be a string."
  e.message = fault.got.empty() ? fmt::format("The argument {} must be {}.", fault.member, fault.must)
                                : fmt::format("The argument {} is {}; it must be {}.", fault.member, fault.got, fault.must);
  e.fix = fmt::format("Send {} as {}.", fault.member, fault.must);
  return e;
}

}  // namespace

template <typename Args>
std::expected<Args, ToolError> parse(const std::optional<json::Value>& arguments) {
  Args args;
  // The fields point into args, so args must not be moved or replaced until the reading is done.
  const std::vector<Field> fields = fields_of(args);
  Read read;
  // Reading an empty object, rather than returning at once, keeps the check for required members:
  // a tool that needs a file still names it.
  if (!arguments || arguments->is_null()) {
    read = read_fields(json::Object{}, fields);
  } else if (!arguments->is_object()) {
    read = fault(wrong_type(*arguments, "an object"));
  } else {
    read = read_fields(arguments->as_object(), fields);
  }
  if (!read) return std::unexpected(refused(read.error()));
  return args;
}

// The template's body is in this source file, so a record type used from elsewhere needs its line
// here or the program does not link.
template std::expected<NoArgs, ToolError> parse<NoArgs>(const std::optional<json::Value>&);
template std::expected<OpenArgs, ToolError> parse<OpenArgs>(const std::optional<json::Value>&);
template std::expected<DataArgs, ToolError> parse<DataArgs>(const std::optional<json::Value>&);
template std::expected<ScanArgs, ToolError> parse<ScanArgs>(const std::optional<json::Value>&);
template std::expected<BacktestArgs, ToolError> parse<BacktestArgs>(const std::optional<json::Value>&);
template std::expected<RunArgs, ToolError> parse<RunArgs>(const std::optional<json::Value>&);
template std::expected<RegisterArgs, ToolError> parse<RegisterArgs>(const std::optional<json::Value>&);
template std::expected<ConfirmArgs, ToolError> parse<ConfirmArgs>(const std::optional<json::Value>&);
template std::expected<ConfirmResultArgs, ToolError> parse<ConfirmResultArgs>(const std::optional<json::Value>&);
template std::expected<ShowArgs, ToolError> parse<ShowArgs>(const std::optional<json::Value>&);
template std::expected<ExportArgs, ToolError> parse<ExportArgs>(const std::optional<json::Value>&);

json::Value id_field(const json::Value& value, std::string_view name) {
  // A value that is not an object is treated like an object without the member, so callers need
  // not check first.
  const json::Value* v = value.is_object() ? value.find(name) : nullptr;
  if (v && v->is_string() && config::is_id(v->as_string())) return *v;
  return json::Value();
}

// Checks the form, not the calendar: "2024-01-31T09:30:00Z" passes, and so does "99:99", while "31
// Jan 2024" gives null because of its letters.
json::Value date_field(const json::Value& value, std::string_view name) {
  const json::Value* v = value.is_object() ? value.find(name) : nullptr;
  if (!v || !v->is_string() || v->as_string().size() > 40) return json::Value();
  const std::string& s = v->as_string();
  const bool harmless = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || std::string_view(" +-.:TZ").find(c) != std::string_view::npos;
  });
  return harmless ? *v : json::Value();
}

}  // namespace qv::mcp::tools
