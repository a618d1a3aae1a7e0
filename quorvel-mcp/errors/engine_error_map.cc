/*
 * Turns an error reported by the engine into the ToolError the agent reads. The kind first picks a
 * fixed message and fix, while the engine's own text is cut and kept apart in untrusted_text. One
 * branch per special kind then refines those words from the method, the engine's text or the
 * members of its data, and may fill notes, extra or the next hint. Findings are attached last, for
 * whatever kind carries them. A malformed reply is given the shape of an engine error and takes
 * the same path.
 */
#include "quorvel-mcp/errors/engine_error_map.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/errors/confirm_errors.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/views/findings.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::server {
namespace {

// Holds views, not copies. The table's views point at literals, but words_of can also return the
// caller's own kind, so a Words must not outlive the string it was looked up with. engine_error
// copies message and fix into strings at once.
struct Words {
  std::string_view kind;
  std::string_view message;
  std::string_view fix;
};

// Searched from the top by words_of, so the order of rows is free but a kind must appear once: a
// second row of the same kind would never be reached. The sentences are fixed and take nothing
// from the engine. A fix that points at untrusted_text relies on engine_error having put the
// engine's text there. Several rows are only a starting point, since engine_error replaces their
// words when the method, the text or the data tells more.
constexpr Words kWords[] = {
    {"app_closed", "Quorvel was closed during the call.",
     "Open Quorvel again, or run the call again to use the headless engine."},
    {"backtest_failed", "The backtest could not finish.", "Read untrusted_text for the reason."},
    {"bad_name", "The path has a part Quorvel does not open: an empty name, \".\", \"..\" or a name it reserves.",
     "Pass the file's plain path relative to the project folder, as lab_check_data or a file listing shows it."},
    {"bad_output", "The strategy returned something Quorvel cannot read as weights.",
     "Return a DataFrame or Series of numbers (or a pyarrow Table): a column per symbol named as in the data, "
     "indexed by the data's bar times or with exactly one row per bar, never None or a list; untrusted_text says "
     "what came back."},
    {"bad_path", "The path is not one Quorvel can use for this file.",
     "Pass the path of a file in the project, relative to the project folder; untrusted_text says what is wrong."},
    {"bridge_unreachable", "Quorvel is open, but its bridge did not answer or could not be trusted.",
     "Check that Quorvel is running, then try again. Nothing was run."},
    {"busy", "Quorvel is already running as many runs as it allows.", "Wait for a run to finish, then try again."},
    {"cancelled", "The call was cancelled.", "Run it again if you still need it."},
    {"code_not_source", "The strategy loaded a file of the project that is not a .py file, so the run was refused.",
     "Move the file untrusted_text names out of the project and add its .py source if you have one, then run "
     "again."},
    {"code_outside", "The strategy imported code from outside the project, so the run was refused.",
     "Copy the module into the project folder and import it from there; untrusted_text names the file."},
    {"coding_refused", "A Python file the strategy loads is not plain UTF-8 text, so the run was refused.",
     "Save the file untrusted_text names as UTF-8 with no coding line, then run again."},
    {"crashed", "The strategy's Python process died during the run.",
     "Look for code that can crash Python (a native extension, memory beyond the run's cap, os._exit), then run "
     "again; untrusted_text says how it ended."},
    {"data_error", "The strategy failed on the data it was given.",
     "Fix what untrusted_text quotes (its type, message and the traceback's last line), then run again."},
    {"data_invalid", "Quorvel cannot load the data file as price data.",
     "Mend what untrusted_text names in the file that data_path names, then check it again with lab_check_data."},
    {"data_quality", "The data has blocking findings.", "Fix the findings lab_check_data lists, then run again."},
    {"engine_owned", "The path is a folder or file Quorvel keeps for itself.",
     "Use a project folder or file of your own, outside Quorvel's .quorvel and per-user folders."},
    {"engine_sandbox_unavailable", "The Quorvel sandbox could not start, so the run was refused.",
     "Do not retry. Tell the user the sandbox stopped working; restarting Quorvel fixes it."},
    {"engine_stopped", "The Quorvel engine stopped during the call.", "Run again."},
    {"engine_unavailable", "The Quorvel engine cannot run.", "Restart the MCP server from your agent's settings."},
    {"entry_not_found", "The strategy file has no function of the entry's name.",
     "Pass one of the functions untrusted_text lists as entry, or define the entry function in the file."},
    {"export_exists",
     "A file of that name in the project's exports folder was not made by Quorvel, so it was left alone.",
     "Move or rename that file in the exports folder, then export again."},
    {"folder_not_allowed", "This folder is not on Quorvel's list of folders an agent may open.",
     "Ask the user to open the folder in Quorvel, or start your agent inside it."},
    {"git_dir", "The path is inside a .git folder, where Quorvel never writes.", "Use a path outside .git."},
    {"hard_link", "The file has more than one name on disk (a hard link), so Quorvel refused it.",
     "Copy the file into the project so that it has one name, then run again."},
    {"internal", "Quorvel failed inside its own code; nothing about the call was at fault.",
     "Run the call again once; if it fails the same way, tell the user (a report was saved)."},
    {"invalid", "The journal refused a value of this call.", "Read untrusted_text for the value, then run again."},
    {"invalid_input", "An input of the run is not valid.", "Read untrusted_text for which one, then run again."},
    {"invalid_params", "An argument is not valid.", "Check the arguments against the tool's schema."},
    {"invalid_request", "The engine was sent a request it cannot read.",
     "Run the call again; if it fails the same way, restart the MCP server."},
    {"io", "The run could not read or write one of its files.",
     "Check disk space and the project folder's permissions, then run again."},
    {"io_error", "A file cannot be read.", "Use a path inside the project, relative to its folder."},
    {"not_found", "A file cannot be read.", "Use a path inside the project, relative to its folder."},
    {"method_not_found", "This Quorvel engine does not know the method the call needs.",
     "Update Quorvel so that quorvel-mcp and its engine are the same build."},
    {"missing_dependency", "The strategy imports a module the runtime does not have.",
     "Use numpy, pandas, pyarrow and the standard library, or a .py module of the project; untrusted_text names "
     "the module."},
    {"journal_error", "Quorvel could not read or write the journal.", "Check disk space and folder permissions."},
    {"no_project", "No project is open.", "Open one with lab_open_project."},
    {"not_a_file", "The path names a folder or a special file, not a plain file.",
     "Pass the path of a plain file in the project."},
    {"no_session", "This connection has no agent session.",
     "Start your agent from Quorvel's agent pane to use delegation."},
    {"not_exportable", "This run cannot be exported.",
     "Only strategies built in Quorvel's builder export; a Python run does not."},
    {"not_validated_here", "This run has not been graded in this session, so it has no card yet.",
     "Call lab_validate with the run first, then ask for its card."},
    {"options_chain",
     "This file looks like an option chain: it has option columns such as a strike with an expiry or an option "
     "type. Quorvel cannot test option chains yet.",
     "Use a file of price bars. Testing a profit-and-loss series from your own option pricer is not possible today."},
    {"outside_project", "The path is outside the project.", "Use a path inside the project folder."},
    {"pending_window_change", "Code in this project changed in Quorvel without the user typing it.",
     "Ask the user to accept or discard that change in Quorvel, then run again."},
    {"project_changed", "Quorvel switched to another project during the call.",
     "Open this project again with lab_open_project."},
    {"project_mismatch", "Quorvel has another project open than this session's.",
     "Ask the user to open this session's project in Quorvel again."},
    {"python_child_refused", "The strategy tried to start a new Python process, so the run was refused.",
     "Run the work in the strategy's own process, or use threads, then run again."},
    {"python_in_project", "This folder holds the Python runtime Quorvel runs, so it cannot be a project.",
     "Open a project folder of your own, outside Quorvel's build."},
    {"python_crashed", "Python stopped during the run.", "Look for code that crashes Python, then run again."},
    {"python_error", "The strategy raised an error.", "Fix the error quoted in untrusted_text, then run again."},
    {"python_timeout", "The run took too long.", "Use less data or a smaller grid."},
    {"python_unavailable", "Quorvel cannot find its Python runtime.", "Open Quorvel once so it can set Python up."},
    {"pyc_magic_utf8",
     "This Python runtime's bytecode cannot be told apart from text, so Quorvel cannot run strategies with it.",
     "Tell the user that Quorvel's Python runtime must be set up again (scripts/setup.sh)."},
    {"request_too_large", "The request is too large for Quorvel's bridge.", "Send a smaller request."},
    {"resource_limit", "The strategy went over a limit of one run, so Quorvel stopped it.",
     "Read untrusted_text for the limit. Change the strategy to stay within it, or ask the user to raise it, then "
     "run again."},
    {"root_changed", "The project folder was moved or replaced after it was opened.",
     "Open the project again with lab_open_project."},
    {"runtime_in_project", "Python's own folder lies inside this project, so its files cannot be checked before a run.",
     "Move the virtual environment or Python installation out of the project folder, then open it again."},
    {"secret_file", "Quorvel does not read .env files for agents: they hold secrets.",
     "Use another file. Example files such as .env.example are fine."},
    {"sentinel_blocked", "Sentinel blocks this run.", "Fix each finding listed here, then run again."},
    {"source_changed", "The file changed while Quorvel checked it.", "Run again."},
    {"too_large", "The file is too large.", "Use a smaller file."},
    {"symlink",
     "The file is a link, so Quorvel refused to read it: it reads project files only as they lie in the "
     "project, never through a link.",
     "Copy the file into the project folder in place of the link, then run again."},
    {"timeout", "The run took longer than its time limit, so Quorvel stopped it.",
     "Make the strategy faster or give it fewer rows: one parameter set may run 600 seconds, and the sets of one "
     "call 1800 seconds in all, so split a long grid into several calls."},
    {"too_many_exports", "The project's exports folder holds as many files as Quorvel allows.",
     "Remove exports you no longer need from the exports folder, then export again."},
    {"trial_count_unverified", "Quorvel cannot check the trial count on this computer.",
     "Open Quorvel once so it can make its folder in your user config folder."},
    {"validate_error", "Quorvel could not grade this run.",
     "Read untrusted_text for the reason. Returns that never change (a run that held no position) or fewer than 4 "
     "of them cannot be graded: change the strategy so it takes positions, or use more data, then backtest again."},
    {"trust_invalid", "quorvel-mcp sent the engine a request it refused, so nothing was run.",
     "Restart the MCP server; if it fails again, quorvel-mcp and its engine are not the same build."},
    {"trust_missing", "quorvel-mcp sent the engine a request it refused, so nothing was run.",
     "Restart the MCP server; if it fails again, quorvel-mcp and its engine are not the same build."},
    {"unsafe", "The journal holds a file Quorvel will not open, so it was left alone.",
     "Read untrusted_text for the file; put the project's .quorvel folder back as Quorvel wrote it."},
    {"vault_unavailable", "Quorvel cannot find the folder where it keeps held-back rows on this computer.",
     "Tell the user that Quorvel needs its per-user folders (~/.config/quorvel) to be writable, then try again."},
    {"vault_integrity",
     "Quorvel's record of Confirm shots is damaged, so it cannot tell whether this idea's shot was "
     "spent.",
     "Do not confirm this idea again. Tell the user the shots record in Quorvel's per-user folder was changed."},
    {"user_exception", "The strategy raised an error.",
     "Read untrusted_text. If it says the strategy runs in a sandbox, do not retry: save the data into the project "
     "and pass it as data_path."},
};

// The empty kind is never shown, because engine_error builds the error with the kind the engine
// sent and takes only message and fix from here.
constexpr Words kOther = {"", "The Quorvel engine refused the call.", "Read untrusted_text for the engine's reason."};

// The refusals of ideas, shots and held-back rows read as the confirmation
// tools word them wherever they reach the agent.
Words words_of(std::string_view kind) {
  // The table is asked before refusal_words, so a kind known to both gets the table's words here.
  // "project_changed" is such a row: engine_error words it as a switch during the call, and
  // dc_error can reword it later when its code is -32002.
  for (const Words& w : kWords) {
    if (w.kind == kind) return w;
  }
  if (const auto held = tools::refusal_words(kind)) return {kind, held->message, held->fix};
  return kOther;
}

// An error's data is read leniently: a member of the wrong type counts as
// absent, so the error is still shown in its own words.
const json::Value* data_member(const json::Value& data, std::string_view name) {
  // Data that is not an object gives null, just like an absent member, so callers test one pointer
  // and then the type they need.
  return data.is_object() ? data.find(name) : nullptr;
}

// Decides whether a word from the engine may stand inside a message, outside untrusted_text. It
// must be 1 to 32 characters, each a to z or an underscore: "busy" passes, while "Disk full" fails
// on its capital and its space. Widening the set would let freer engine text into the message.
bool journal_word(std::string_view w) {
  return !w.empty() && w.size() <= 32 && std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '_';
  });
}

// The tool argument that names the file a method reads, and what that file
// must be.
struct FileArgument {
  std::string_view name;
  // A noun phrase that has to read well after "the path of", where not_found inserts it.
  std::string_view what;
};

std::optional<FileArgument> file_argument(std::string_view method) {
  // The methods are the engine's names, while the returned name is the argument as the agent knows
  // it. So a missing file in "sentinel.scan" is reported against the argument file, and one in
  // "data.load" against data_path. A method not listed gives no value, and not_found then speaks
  // of the path without naming an argument.
  if (method == "data.load" || method == "idea.register") return FileArgument{"data_path", "a CSV or Parquet data file"};
  if (method == "sentinel.scan") return FileArgument{"file", "a strategy .py file"};
  return std::nullopt;
}

bool reads_a_run(std::string_view method) {
  // For these methods a not_found without a path is about a run id. A new method that looks up a
  // run belongs here, or its missing runs are worded as unreadable files.
  return method == "validate.report" || method == "verdict.get" || method == "verdict.checks" ||
         method == "journal.returns" || method == "card.render";
}

// An engine text of its own fixed wording, and the words the agent gets for it.
struct Known {
  // A plain function pointer, which a lambda without captures converts to, so that the tables of
  // these rows can be constexpr.
  bool (*matches)(std::string_view);
  std::string_view message;
  std::string_view fix;
};

// Replaces message and fix by those of the first matching row and leaves the kind, the code and
// untrusted_text alone. When no row matches, the error is untouched and the result is false, which
// lets failed_backtest go on to its second table.
bool known_words(ToolError& e, std::string_view engine_text, std::span<const Known> known) {
  for (const Known& k : known) {
    if (k.matches(engine_text)) {
      e.message = k.message;
      e.fix = k.fix;
      return true;
    }
  }
  return false;
}

// The engine's refusals of an argument it checks itself, told by its own
// fixed texts: each names the member and the limit it broke. What the
// agent wrote (a grid member's name, a path) stays in untrusted_text.
void invalid_argument(ToolError& e, std::string_view engine_text) {
  // Where the engine's text has a variable part, a row tests the fixed parts around it. "grid.fast
  // is empty" matches by its start "grid." and its end " is empty", whatever the member is called.
  // The name is not copied into the message; the fix points to untrusted_text for it. The limits
  // in these sentences, such as 200 sets, are written out by hand and have to follow the engine's
  // own.
  static constexpr Known kKnown[] = {
      {[](std::string_view t) { return t.starts_with("grid has more than "); },
       "The grid has more than 200 parameter sets; one call runs at most 200.",
       "Split the grid into calls of at most 200 sets each; every set is a counted trial."},
      {[](std::string_view t) { return t.starts_with("grid.") && t.ends_with(" is empty"); },
       "A member of grid has an empty list of values; each needs at least one.",
       "Give the grid member untrusted_text names at least one value, or leave it out."},
      {[](std::string_view t) { return t.starts_with("costs.") && t.ends_with(" must be 0..=10000"); },
       "A cost in costs is outside 0 to 10000 basis points.",
       "Send costs.commission_bps, costs.slippage_bps and costs.borrow_bps as numbers from 0 to 10000; "
       "untrusted_text names the one refused."},
      {[](std::string_view t) { return t.ends_with(": data must be a .csv or .parquet file"); },
       "The file that data_path names is not a .csv or .parquet file.",
       "Pass as data_path a CSV or Parquet price file of the project."},
      {[](std::string_view t) { return t == "file must be a .py file"; }, "The file that file names is not a .py file.",
       "Pass as file the strategy's .py file, and the price file as data_path."},
  };
  // The result is not needed: a text that no row knows leaves the general invalid_params words in
  // place.
  known_words(e, engine_text, kKnown);
}

// The fix of an exception the strategy raised outside the sandbox's reach.
constexpr std::string_view kOwnExceptionFix =
    "Fix the exception quoted in untrusted_text (its type, message and the traceback's last line in the strategy), "
    "then run again.";

// A held set's run that failed as a plain set's would have: the engine words
// it as a failed backtest whose reason is that run error's own text.
struct HeldRunText {
  // Receives the reason with "backtest failed: " already removed, unlike the rows of kKnown in
  // failed_backtest, which see the whole text.
  bool (*matches)(std::string_view);
  // Used only to look up words with words_of; the error keeps the kind backtest_failed. It should
  // be a kind that has words, or the row yields the generic refusal.
  std::string_view kind;
};

// The first match wins, so order matters where texts can overlap. " in user code (" is sought
// anywhere and stands first, so a reason that quotes it counts as the strategy's own exception
// even if it begins like a later row. Likewise "entry function returned unusable weights: a not
// found in b" fits both the bad_output and the entry_not_found row, and the earlier bad_output row
// takes it.
constexpr HeldRunText kHeldRunTexts[] = {
    {[](std::string_view t) { return t.find(" in user code (") != std::string_view::npos; }, "user_exception"},
    {[](std::string_view t) { return t.starts_with("could not read data file: "); }, "data_error"},
    {[](std::string_view t) { return t.starts_with("entry function returned unusable weights: "); }, "bad_output"},
    {[](std::string_view t) {
       // Both parts are needed because the function's name stands between them, as in "entry
       // function run not found in s.py".
       return t.starts_with("entry function ") && t.find(" not found in ") != std::string_view::npos;
     },
     "entry_not_found"},
    {[](std::string_view t) { return t.starts_with("Python worker died: "); }, "crashed"},
    {[](std::string_view t) { return t.starts_with("Python package ") && t.find(" is missing: ") != t.npos; },
     "missing_dependency"},
    {[](std::string_view t) {
       // Several limits share one kind, since the agent is told to read the actual limit in
       // untrusted_text. A new limit with another opening needs its own test here, or it keeps the
       // general backtest_failed words.
       return t.starts_with("the strategy used more than ") || t.starts_with("the strategy ran more than ") ||
              t.starts_with("the strategy wrote more than ") || t.starts_with("the strategy used up its ") ||
              t.starts_with("the disk that holds the run's folder is full ");
     },
     "resource_limit"},
    {[](std::string_view t) { return t.find(" is not a .py file, so Quorvel did not load it.") != t.npos; },
     "code_not_source"},
    {[](std::string_view t) { return t.find(" is outside this project, so Quorvel did not load it.") != t.npos; },
     "code_outside"},
    {[](std::string_view t) { return t.find(" is not plain UTF-8 text, so Quorvel did not load it.") != t.npos; },
     "coding_refused"},
    {[](std::string_view t) { return t.starts_with("Your strategy tried to start a new Python process"); },
     "python_child_refused"},
};

// A backtest the engine could not finish for a reason it words itself: the
// weights it read back, a held set's run, or the call's time. Any other
// reason keeps the table's words and the engine's text in untrusted_text.
void failed_backtest(ToolError& e, std::string_view engine_text) {
  // These rows see the engine's whole text, prefix included. They are tried before the held-run
  // table, so a text known here never reaches that one. Rows use equality where the text is
  // entirely fixed, and test its start or end where it carries a name, a count or a date.
  static constexpr Known kKnown[] = {
      {[](std::string_view t) { return t.starts_with("backtest failed: the weights have no time column and "); },
       "The strategy's weights have no bar times and not one row per bar of the data, so Quorvel cannot line them "
       "up with the prices.",
       "Return weights indexed by the data's bar times (df.index), or with exactly one row per bar of df; "
       "untrusted_text gives both row counts."},
      {[](std::string_view t) {
         // Three causes share one row, as the remedy is the same. The years in the message are the
         // range of a signed 64-bit count of nanoseconds around 1970: 2^63 ns is about 292 years,
         // which reaches back to 1677 and forward to 2262.
         return t == "backtest failed: the weights time column has an empty value" ||
                t.starts_with("backtest failed: date out of supported range ") ||
                (t.starts_with("backtest failed: time column: ") && t.ends_with(" is out of bounds for timestamp[ns]"));
       },
       "A bar time of the strategy's weights is missing (NaT) or outside 1677 to 2262, so Quorvel cannot place it.",
       "Index the weights by the data's own bar times (df.index) and drop rows without one, then run again."},
      {[](std::string_view t) { return t.starts_with("backtest failed: Unknown time zone "); },
       "The bar times of the strategy's weights carry a time zone Quorvel does not know, so it cannot place them.",
       "Index the weights by the data's own bar times (df.index), or give them an IANA zone such as "
       "America/New_York or a UTC offset; untrusted_text quotes the zone."},
      {[](std::string_view t) { return t == "backtest failed: the weights table has no weight columns"; },
       "The strategy's weights have no column of weights, only bar times.",
       "Return one column of numbers per symbol, named as in the data (a DataFrame or Series), then run again."},
      {[](std::string_view t) { return t.starts_with("backtest failed: ") && t.ends_with(": not numeric"); },
       "A column of the strategy's weights does not hold numbers, so Quorvel cannot read it as weights.",
       "Return numbers (or booleans) in every weight column, one column per symbol of the data; untrusted_text "
       "names the column."},
      {[](std::string_view t) {
         // The ending " cells" is needed because the text about missing weight columns also starts
         // with "the weights table has ". The second form, about the file, is told by its start
         // alone.
         return (t.starts_with("backtest failed: the weights table has ") && t.ends_with(" cells")) ||
                t.starts_with("backtest failed: the weights file has ");
       },
       "The strategy's weights are larger than one run may return: at most 50,000,000 cells (rows times columns).",
       "Return one column per symbol of the data and one row per bar, then run again; untrusted_text gives the "
       "weights' size and the limit."},
      {[](std::string_view t) { return t.starts_with("backtest failed: bad weights file: "); },
       "The weights the strategy's run wrote could not be read back as a table.",
       "Return a plain DataFrame or Series of numbers, then run again; if it fails the same way, tell the user: "
       "untrusted_text says what was wrong with the file."},
      {[](std::string_view t) { return t == "backtest failed: the time budget ran out before any run"; },
       "The call's time ran out before any parameter set finished, so nothing was recorded.",
       "Run fewer parameter sets in one call, or make the strategy faster, then run again: the sets of one call "
       "share at most 1800 seconds."},
  };
  constexpr std::string_view kPrefix = "backtest failed: ";
  // known_words is called for its effect as well as its result: once it has rewritten the words,
  // nothing more may change them. A text without the prefix is left with the table's words, and
  // the substr below depends on the prefix being there.
  if (known_words(e, engine_text, kKnown) || !engine_text.starts_with(kPrefix)) return;
  const std::string_view reason = engine_text.substr(kPrefix.size());
  for (const HeldRunText& held : kHeldRunTexts) {
    // As an example, "backtest failed: could not read data file: x.csv" leaves the reason "could
    // not read data file: x.csv", which matches the data_error row. The agent then reads that
    // kind's message and fix, while the kind stays backtest_failed and untrusted_text still holds
    // the full text.
    if (!held.matches(reason)) continue;
    const Words w = words_of(held.kind);
    e.message = w.message;
    // The table's fix for user_exception speaks of the sandbox and of not retrying, which does not
    // suit an ordinary exception in the strategy, so the other fix takes its place.
    e.fix = held.kind == "user_exception" ? kOwnExceptionFix : w.fix;
    return;
  }
}

// A missing file says which argument named it; a missing run, which id.
void not_found(ToolError& e, std::string_view method, const json::Value& data) {
  // A path in the data settles that a file is missing, even for a method that reads a run. With
  // neither a path nor such a method, the table's words remain.
  const auto* path = data_member(data, "path");
  if (path && path->is_string()) {
    const auto argument = file_argument(method);
    // For "data.load" this reads "No file of the project has the path that data_path names." Only
    // our own argument name is formatted in; the path itself is not put into the message, and the
    // fix refers to untrusted_text for it.
    e.message = argument ? fmt::format("No file of the project has the path that {} names.", argument->name)
                         : std::string("No file of the project has the path the call names.");
    e.fix = argument ? fmt::format("Pass as {} the path of {} in the project, relative to the project folder; "
                                   "untrusted_text quotes the path Quorvel looked for.",
                                   argument->name, argument->what)
                     : std::string("Pass the path of a file in the project, relative to the project folder; "
                                   "untrusted_text quotes the path Quorvel looked for.");
  } else if (reads_a_run(method)) {
    e.message = "The project's journal holds no run of that id.";
    e.fix = "Use a run id from lab_backtest or lab://journal of this project.";
  }
}

// The module's public functions, as the worker listed them.
std::string functions_text(const json::Value* available) {
  // Entries that are not strings are skipped, and the separator is added only once a name is
  // already there, so no stray comma appears: ["a", 3, "b"] becomes "the file's functions: a, b".
  std::string names;
  if (available && available->is_array()) {
    for (const json::Value& name : available->as_array()) {
      if (!name.is_string()) continue;
      names += names.empty() ? "" : ", ";
      names += name.as_string();
    }
  }
  return names.empty() ? "the file defines no public function" : "the file's functions: " + names;
}

}  // namespace

ToolError engine_error(std::string_view method, const child::EngineError& error) {
  // The general words come first, so the branches below need to change only what they know better.
  // A kind without a branch is complete after these opening steps.
  const Words w = words_of(error.kind);
  ToolError e = ToolError::make(error.kind, std::string(w.message), std::string(w.fix));
  // The engine's text can quote what the agent or the strategy wrote, so it goes into this member,
  // cut to 2048, and not into message or fix.
  e.untrusted_text = text::untrusted_up_to(error.message, 2048);
  // Set ahead of the branches, so that the engine's code is attached for known and unknown kinds
  // alike.
  e.extra.insert_or_assign("code", json::Value(error.code));
  const json::Value& data = error.data;

  if (error.kind == "busy") {
    // Copied under their own names and only when they are numbers; a value of another type is
    // dropped and the busy error stands without it.
    for (std::string_view name : {"limit", "retry_hint"}) {
      if (const auto* v = data_member(data, name); v && v->is_number()) e.extra.insert_or_assign(std::string(name), *v);
    }
  } else if (error.kind == "engine_stopped" && method == "backtest.run") {
    // The engine may have stopped after writing the trial, and running again could then count a
    // second one. Hence the fix asks for lab_status first. For other methods the table's plain
    // "Run again." stays.
    e.extra.insert_or_assign("may_have_been_recorded", true);
    e.fix = "Call lab_status before you run again: the trial may already be in the journal.";
  } else if (error.kind == "user_exception") {
    const auto* hint = data_member(data, "sandbox_hint");
    // Only a true boolean counts. An absent member, the number 1 or the string "true" leaves the
    // note false, and the error is then treated as the strategy's own.
    e.notes.sandbox_hint = hint && hint->is_bool() && hint->as_bool();
    // Only a run the sandbox stopped is about the sandbox; any other error is
    // the strategy's own.
    if (!e.notes.sandbox_hint) {
      e.fix = kOwnExceptionFix;
    }
  } else if (error.kind == "symlink" && method == "export.generate") {
    // The table words a refused link as a read; only an export writes.
    e.message = "A file or folder on the way to the export is a link, so Quorvel did not write through it.";
    e.fix = "Replace the link in the project's exports folder with a plain folder, then export again.";
  } else if (error.kind == "not_found") {
    // Runs after the table's words are in place, because it leaves them alone when it can tell
    // neither a file nor a run.
    not_found(e, method, data);
  } else if (error.kind == "invalid_params") {
    // Gets the full engine text, not the cut copy in untrusted_text: several rows test how the
    // text ends, and a long path or name could push that ending past the cut. The same holds for
    // failed_backtest below.
    invalid_argument(e, error.message);
  } else if (error.kind == "backtest_failed") {
    failed_backtest(e, error.message);
  } else if (error.kind == "entry_not_found") {
    // The table's fix sends the agent to untrusted_text for the list of functions, so the list is
    // added there. Message and list are joined before the cut, which keeps the whole within 2048;
    // with a very long message it is the list at the end that gets shortened. The names come from
    // the strategy's file and so stay out of the fix.
    e.untrusted_text = text::untrusted_up_to(error.message + "; " + functions_text(data_member(data, "available")), 2048);
  } else if (error.kind == "data_changed") {
    // Records only whether the engine named a registered data path, not the path itself.
    const auto* registered = data_member(data, "idea_data_path");
    e.notes.other_data = registered && registered->is_string();
  } else if (error.kind == "off_grid") {
    // Stored exactly as sent, whatever its type. confirm_error checks the rows later and gives no
    // text when the list is unusable.
    if (const auto* assets = data_member(data, "off_grid_assets")) e.notes.off_grid_assets = *assets;
  } else if (error.kind == "block_too_coarse") {
    // A missing or unreadable count becomes 0 in the notes, which is why the separate bars_known
    // flag exists: readers must test it before using either number.
    const auto step = tools::lenient::count(data_member(data, "step_bars"));
    const auto hold = tools::lenient::count(data_member(data, "hold_bars"));
    e.notes.step_bars = step.value_or(0);
    e.notes.hold_bars = hold.value_or(0);
    // Both counts must be present and above zero. Step 12 with hold 5 is known; step 12 with hold
    // 0 is not, although step_bars then still holds 12.
    e.notes.bars_known = step && hold && *step > 0 && *hold > 0;
  } else if (error.kind == "sentinel_blocked") {
    // syntax_error_at must return a value only when line and col both read as counts, because both
    // are dereferenced below without a test. Without a position the table's message about blocking
    // stays.
    if (const auto at = tools::syntax_error_at(data_member(data, "syntax_error_at"))) {
      e.message =
          fmt::format("Sentinel cannot check the strategy: Python reports a syntax error at line {}, column {}.",
                      *tools::lenient::count(at->find("line")), *tools::lenient::count(at->find("col")));
      e.fix = "Mend the code there (syntax_error quotes Python's message), check it with lab_scan, then run again.";
      // Python's own message travels in this member, and the fix merely points to it; only the two
      // numbers enter the message.
      e.extra.insert_or_assign("syntax_error", *at);
    }
    const auto* reason = data_member(data, "reason");
    const auto* findings = data_member(data, "findings");
    // Set here, and not with the findings further down, so that a blocked run gets its hint even
    // when the data holds no list; the count is then 0. A reason that is not a string is passed as
    // absent.
    e.next = next::fix_code_run(reason && reason->is_string() ? std::optional<std::string_view>(reason->as_string())
                                                              : std::nullopt,
                                findings && findings->is_array() ? findings->as_array().size() : 0, 0);
  } else if (error.kind == "trial_count_unverified") {
    // The word must pass journal_word before it is used, since it goes into extra and, unless it
    // is "busy", into the message. Otherwise the table's words about the user config folder
    // remain.
    if (const auto* journal = data_member(data, "journal"); journal && journal->is_string() &&
                                                            journal_word(journal->as_string())) {
      const std::string& word = journal->as_string();
      e.extra.insert_or_assign("journal", word);
      // A busy journal passes by itself, so the agent is told to try again shortly. Another word,
      // say "unreadable", appears in brackets in the message, and the agent is sent to the
      // engine's reason instead.
      if (word == "busy") {
        e.message = "Another run held the project journal, so Quorvel could not count every trial on this data.";
        e.fix = "Run the call again in a moment.";
      } else {
        e.message = fmt::format(
            "Quorvel could not read the project journal ({}), so it could not count every trial on this data.", word);
        e.fix = "Read untrusted_text for the reason, then run again.";
      }
    }
  }
  // Stands outside the chain above because findings can come with more than one kind. An empty
  // list still counts: it is attached and a hint with the count 0 is set.
  if (const auto* findings = data_member(data, "findings"); findings && findings->is_array()) {
    e.extra.insert_or_assign("findings", tools::findings(findings->as_array()));
    if (error.kind == "data_quality") {
      // The data gate's findings are the data's, not the code's.
      e.next = next::fix_data(findings->as_array().size());
    } else if (error.kind != "sentinel_blocked") {
      // Reached by kinds other than data_quality and sentinel_blocked, the latter having its hint
      // from its own branch above. The findings are then taken to be about the code.
      const auto* reason = data_member(data, "reason");
      e.next = next::fix_code_run(reason && reason->is_string() ? std::optional<std::string_view>(reason->as_string())
                                                                : std::nullopt,
                                  findings->as_array().size(), 0);
    }
  }
  return e;
}

ToolError malformed_reply(std::string_view method, std::string_view why) {
  // The kind "engine_error" has no row in kWords and no branch in engine_error, so the method
  // changes nothing in the result. What was wrong with the reply reaches the agent through
  // untrusted_text, under the same cut as an engine's own text.
  return engine_error(
      method, child::EngineError::local("engine_error", "the engine sent a malformed reply: " + std::string(why)));
}

}  // namespace qv::mcp::server
