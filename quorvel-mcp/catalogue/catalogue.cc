/*
 * Builds the list of tools as JSON values, anew on each call of base. Small helpers make the
 * argument schemas that recur, tool wraps them into an entry, and base appends the entries in the
 * order the agent will see. One entry is made after the others and inserted by looking up its
 * neighbour's name, so that name is also a key inside this code. The code here only describes the
 * tools: limits given in a schema or a description are data for the reader of the catalogue and
 * are not applied here.
 */
#include "quorvel-mcp/catalogue/catalogue.h"

#include <algorithm>
#include <utility>

namespace qv::mcp::tools {
namespace {

// Length is the only limit the schema sets: whether a path is relative or absolute is said in the
// description alone.
json::Value plain_text(std::string_view description) {
  return json::Object{{"description", description}, {"maxLength", 4096}, {"type", "string"}};
}

// JSON Schema patterns match anywhere in a string unless anchored. Without ^ and $, a string of 40
// hexadecimal digits would match too; with them, exactly 32 lowercase digits do.
json::Value hex_id(std::string_view description) {
  return json::Object{{"description", description}, {"pattern", "^[0-9a-f]{32}$"}, {"type", "string"}};
}

json::Value run_id() { return hex_id("A run id from lab_backtest or lab://journal."); }
json::Value idea_id() { return hex_id("An idea id from lab_register_idea."); }

// Makes the JSON array that both "required" and "enum" need, keeping the order of the list.
json::Value strings(std::initializer_list<std::string_view> values) {
  json::Array out;
  for (std::string_view v : values) out.emplace_back(v);
  return out;
}

// Zero is allowed, so a run can be described as free of a cost; a negative cost does not fit the
// schema.
json::Value cost_number() { return json::Object{{"minimum", 0}, {"type", "number"}}; }

}  // namespace

// The names in required should also be keys of properties; nothing here compares the two lists.
// With additionalProperties false, a required name missing from properties would leave a schema
// that no call can satisfy.
json::Value tool(std::string_view name, std::string_view description, json::Object properties,
                 std::initializer_list<std::string_view> required, bool read_only) {
  json::Object schema{{"additionalProperties", false}, {"properties", std::move(properties)}};
  // An empty list leaves the member out instead of writing an empty array, as for lab_status,
  // which takes no arguments.
  if (required.size() > 0) schema.set("required", strings(required));
  schema.set("type", "object");
  json::Object entry;
  // A tool that is not read-only gets no annotation at all; under MCP an absent readOnlyHint
  // counts as false.
  if (read_only) entry.set("annotations", json::Object{{"readOnlyHint", true}});
  entry.set("description", description);
  entry.set("inputSchema", std::move(schema));
  entry.set("name", name);
  return entry;
}

json::Array base() {
  json::Array tools;
  tools.push_back(tool("lab_status",
                       "Where the project stands: trials Quorvel counted, the latest run and verdict, and whether "
                       "Quorvel runs headless.",
                       {}, {}, true));
  // Only path is required. data_path is the optional extra that adds the data check to the reply.
  tools.push_back(tool("lab_open_project",
                       "Open a project folder. Only folders the user opened or confirmed in Quorvel, or folders inside "
                       "your MCP roots. The reply holds lab_status's result, and with data_path, lab_check_data's "
                       "result too.",
                       json::Object{{"data_path", plain_text("Data file, relative to the project folder. The reply "
                                                             "then holds its data check.")},
                                    {"path", plain_text("Absolute path of the project folder.")}},
                       {"path"}, false));
  tools.push_back(tool("lab_check_data",
                       "Check a data file: rows, symbols, dates, and quality findings (blocking or warning). Blocking "
                       "findings refuse a backtest.",
                       json::Object{{"data_path", plain_text("Data file, relative to the project folder.")}},
                       {"data_path"}, true));
  tools.push_back(tool("lab_scan",
                       "Sentinel scan of a strategy file: look-ahead and other leaks, with line and fix. Never runs the "
                       "code.",
                       json::Object{{"file", plain_text("Strategy .py file, relative to the project folder.")}},
                       {"file"}, true));
  // Built ahead of its entry and moved into it below. The object is closed like the outer schema,
  // but none of its three members is required, so a call may state just one cost.
  json::Object costs{
      {"additionalProperties", false},
      {"description",
       "Costs in basis points per side for this run; default 5 + 5. lab_confirm does not use them: it charges the "
       "user's stated cost, never below the market's floor."},
      {"properties", json::Object{{"borrow_bps", cost_number()},
                                  {"commission_bps", cost_number()},
                                  {"slippage_bps", cost_number()}}},
      {"type", "object"},
  };
  // The schema requires only file, entry and data_path. That params and grid are alternatives, and
  // that a grid has at most 200 combinations, is stated in the descriptions only: both are plain
  // objects to the schema, since their keys are the strategy's own parameter names.
  tools.push_back(tool(
      "lab_backtest",
      "Backtest a strategy through Quorvel. Every parameter set is one trial, counted by Quorvel (a grid of 200 adds "
      "200). With validate: true the reply also holds lab_validate's report. Do not tell the user a strategy is good "
      "unless Quorvel's validation returned Robust.",
      json::Object{
          {"costs", std::move(costs)},
          {"data_path", plain_text("Data file, relative to the project folder.")},
          {"entry", json::Object{{"description", "The strategy function's name."}, {"maxLength", 200},
                                 {"type", "string"}}},
          {"file", plain_text("Strategy .py file, relative to the project folder.")},
          {"grid", json::Object{{"description", "Lists of values per parameter; at most 200 combinations."},
                                {"type", "object"}}},
          {"idea", hex_id("A registered idea id. The run counts as a try of that idea. A lab_confirm of the run "
                          "replies in at most confirm_plan.reply_after_s seconds.")},
          {"note", json::Object{{"description", "Why you ran it (kept in the journal)."}, {"maxLength", 2000},
                                {"type", "string"}}},
          {"params", json::Object{{"description", "One parameter set (give params or grid)."}, {"type", "object"}}},
          {"validate", json::Object{{"description", "Also validate in this call. A grid validates its highest-Sharpe "
                                                    "run. Adds no trial."},
                                    {"type", "boolean"}}},
      },
      {"file", "entry", "data_path"}, false));
  // Not marked read-only, unlike lab_check_data and lab_scan, because this call sets the run's
  // verdict.
  tools.push_back(tool("lab_validate",
                       "Validate a run: Quorvel's checks with Quorvel's own trial count, then the verdict (Robust, Not "
                       "proven yet, Not robust, Not validated). Only this tool sets a verdict. Do not tell the user a "
                       "strategy is good unless it returned Robust.",
                       json::Object{{"run", run_id()}}, {"run"}, false));
  // The reason must have 20 to 2000 characters and the title 1 to 120, so a reason of 19
  // characters does not fit the schema.
  tools.push_back(tool(
      "lab_register_idea",
      "Register an idea before you test it: a title and its economic reason. Quorvel holds back the last half of "
      "this data file for lab_confirm and counts every try under the idea. Register before you backtest on this "
      "file.",
      json::Object{
          {"data_path", plain_text("Data file, relative to the project folder.")},
          {"reason", json::Object{{"description", "Why the edge should exist: who pays you, and why it should last."},
                                  {"maxLength", 2000}, {"minLength", 20}, {"type", "string"}}},
          {"title", json::Object{{"description", "The idea in a few words."}, {"maxLength", 120}, {"minLength", 1},
                                 {"type", "string"}}},
      },
      {"data_path", "title", "reason"}, false));
  // Spends the idea's shot, so it must not carry the read-only hint: a host may treat hinted tools
  // as free to call again. The description sends the agent to lab_confirm_result after a failure
  // or timeout, so a rename of that tool has to be made in this text too.
  tools.push_back(tool(
      "lab_confirm",
      "One counted shot per idea: Quorvel runs this run's exact code and parameters on the rows it held back, with "
      "no tuning, and grades it Promising or Not supported. On rows the agent could read, Promising is the top "
      "grade. Every shot on the same rows raises the bar for the next. It spends the shot, then waits for the grade. "
      "If the call fails, times out or says running, call lab_confirm_result with the idea.",
      json::Object{{"idea", idea_id()}, {"run", hex_id("A run of this idea from lab_backtest.")}}, {"idea", "run"},
      false));
  // view is required and run is optional. The enum repeats the four views named in the
  // description, so the two change together.
  tools.push_back(tool("lab_show",
                       "Show a view in the Quorvel app (home, results, validate, journal). Headless: says Quorvel is "
                       "closed.",
                       json::Object{{"run", run_id()},
                                    {"view", json::Object{{"enum", strings({"home", "results", "validate", "journal"})},
                                                          {"type", "string"}}}},
                       {"view"}, true));
  // The enum is the full list of languages the schema accepts; a new export language has to be
  // added here before an agent can ask for it.
  tools.push_back(tool("lab_export",
                       "Export a run's strategy to another platform. The file's header carries Quorvel's verdict. A "
                       "Python run is not exportable.",
                       json::Object{{"language", json::Object{{"enum", strings({"python", "pine", "mql5", "cpp", "rust",
                                                                                "csharp"})},
                                                              {"type", "string"}}},
                                    {"run", run_id()}},
                       {"run", "language"}, false));
  // Built last and placed right after lab_confirm.
  auto result = tool("lab_confirm_result",
                     "Read the grade of an idea's Confirm shot. It never spends a shot. It waits for the grade; if the "
                     "grade is not ready, it says running. Call it again until the grade comes.",
                     json::Object{{"idea", idea_id()}}, {"idea"}, true);
  // The lookup relies on an entry with exactly this name being in the list. Its result is used
  // without a test, and a position after end() would not be valid, so renaming lab_confirm means
  // changing this string as well.
  auto confirm = std::find_if(tools.begin(), tools.end(),
                              [](const json::Value& t) { return t.find("name")->as_string() == "lab_confirm"; });
  // lab_confirm is the eighth entry, so the new one becomes the ninth and moves lab_show and
  // lab_export to tenth and eleventh. Nothing may be appended between the lookup and this line,
  // because growing the array could invalidate the iterator.
  tools.insert(confirm + 1, std::move(result));
  return tools;
}

}  // namespace qv::mcp::tools
