/*
 * Builds run errors and renders them in two forms: text() gives a sentence for the user, members()
 * the named values for the error answer. The static makers are the way to a new RunError, as the
 * constructor is private; each sets the kind and the members that the two renderers read for that
 * kind. A new kind therefore needs a maker, a word in kWords at the matching place, and a case in
 * both switches.
 */
#include "qv-py/run/run_error.h"


#include <fmt/format.h>

#include "qv-json/debug_quote.h"
#include "qv-py/protocol/audit/refusal_text.h"
#include "qv-sys/os_error.h"

namespace qv {

namespace {

// Indexed by Kind, so the order must be that of the enum. The array takes its size from the list,
// so a word left out still compiles, but shifts every later kind onto the wrong word and leaves
// the last index past the end.
constexpr std::string_view kWords[] = {
    "invalid_input",   "outside_project", "bad_path",      "source_changed",
    "python_unavailable", "missing_dependency", "data_error", "user_exception",
    "entry_not_found", "bad_output",      "timeout",       "crashed",
    "cancelled",       "internal",        "io",            "engine_sandbox_unavailable",
    "code_not_source", "code_outside",    "coding_refused", "python_child_refused",
    "resource_limit",
};

// 12 GiB, 1.5 GiB, 256 MiB.
std::string size_text(std::uint64_t bytes) {
  // Whole GiB print without a decimal, other sizes from 1 GiB up with one: 10,307,921,510 bytes
  // read "9.6 GiB". Below 1 GiB the division rounds down, so anything under 1 MiB reads "0 MiB".
  constexpr std::uint64_t kMiB = 1ULL << 20, kGiB = 1ULL << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  return std::to_string(bytes / kMiB) + " MiB";
}

// The unit of the value follows from the limit's name: bytes for memory and the two disk limits, a
// plain count for the others. The last return tests no name, so it words "descriptors" and also
// any name not handled above it.
std::string limit_text(const std::string& limit, std::uint64_t value) {
  if (limit == "memory")
    return "the strategy used more than " + size_text(value) +
           " of memory, the most one run may use, so Quorvel stopped it; use less memory at once (fewer copies of "
           "the data), or raise the limit with QUORVEL_RUN_MEMORY_MIB";
  if (limit == "threads")
    return "the strategy ran more than " + std::to_string(value) +
           " threads, the most one run may have, so Quorvel stopped it; start fewer threads (reuse a small pool), "
           "or raise the limit with QUORVEL_RUN_THREADS";
  if (limit == "disk")
    return "the strategy wrote more than " + size_text(value) +
           " to disk, the most one run may keep there, so Quorvel stopped it and removed its files; keep less on "
           "disk at once (hold what it needs in memory), or raise the limit with QUORVEL_RUN_DISK_MIB";
  // The shift turns bytes into KiB and rounds down, so 1023 bytes left read as 0 KiB.
  if (limit == "disk_full")
    return "the disk that holds the run's folder is full (" + std::to_string(value >> 10) +
           " KiB left), so the strategy's files could not be written; free space on that disk, or start Quorvel with "
           "TMPDIR on a disk with room";
  return "the strategy used up its " + std::to_string(value) +
         " file descriptors, the most one run may have open at once; close each file it opens (open it in a with "
         "block), or start Quorvel with a higher open-file limit (ulimit -n)";
}

// A missing number becomes a default-built Value instead of dropping the member, so a crashed
// answer has both exit_code and signal whichever of them is known.
json::Value optional_int(const std::optional<std::int32_t>& v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

// This and the makers below take their strings by value and move them in, so a caller that moves
// its captured output in hands it over without a copy. Members of other kinds keep their defaults.
RunError RunError::invalid_input(std::string m) {
  RunError e(Kind::InvalidInput);
  e.message = std::move(m);
  return e;
}
RunError RunError::outside_project(std::string p) {
  RunError e(Kind::OutsideProject);
  e.path = std::move(p);
  return e;
}
RunError RunError::bad_path(std::string p, std::string m) {
  RunError e(Kind::BadPath);
  e.path = std::move(p);
  e.message = std::move(m);
  return e;
}
// The approved hash comes first and the one found now second. Both are strings, so swapping them
// would compile and report the change backwards.
RunError RunError::source_changed(std::string p, std::string expected, std::string now) {
  RunError e(Kind::SourceChanged);
  e.path = std::move(p);
  e.expected_sha256 = std::move(expected);
  e.sha256 = std::move(now);
  return e;
}
RunError RunError::python_unavailable(std::string m) {
  RunError e(Kind::PythonUnavailable);
  e.message = std::move(m);
  return e;
}
RunError RunError::missing_dependency(std::string mod, std::string m) {
  RunError e(Kind::MissingDependency);
  e.module = std::move(mod);
  e.message = std::move(m);
  return e;
}
RunError RunError::data_error(std::string t, std::string m, std::string tb) {
  RunError e(Kind::DataError);
  e.exc_type = std::move(t);
  e.message = std::move(m);
  e.traceback = std::move(tb);
  return e;
}
// The message is stored as given: map_worker_err has already added the hint's text to it when the
// flag is true. The flag tells the receiver the same without a search through the message.
RunError RunError::user_exception(std::string ph, std::string t, std::string m, std::string tb, std::string out,
                                  std::string err, bool hint) {
  RunError e(Kind::UserException);
  e.phase = std::move(ph);
  e.exc_type = std::move(t);
  e.message = std::move(m);
  e.traceback = std::move(tb);
  e.stdout_text = std::move(out);
  e.stderr_text = std::move(err);
  e.sandbox_hint = hint;
  return e;
}
RunError RunError::entry_not_found(std::string en, std::string f, std::vector<std::string> avail) {
  RunError e(Kind::EntryNotFound);
  e.entry = std::move(en);
  e.file = std::move(f);
  e.available = std::move(avail);
  return e;
}
RunError RunError::bad_output(std::string m, std::string out, std::string err) {
  RunError e(Kind::BadOutput);
  e.message = std::move(m);
  e.stdout_text = std::move(out);
  e.stderr_text = std::move(err);
  return e;
}
RunError RunError::timeout(std::uint64_t ms, std::string out, std::string err) {
  RunError e(Kind::Timeout);
  e.timeout_ms = ms;
  e.stdout_text = std::move(out);
  e.stderr_text = std::move(err);
  return e;
}
// The code and the signal are independent optionals. A worker that exited has the first, a killed
// one the second, and one that was held or left no status has neither, so the description must
// then explain the end alone.
RunError RunError::crashed(std::string d, std::optional<std::int32_t> code, std::optional<std::int32_t> sig,
                           std::string out, std::string err) {
  RunError e(Kind::Crashed);
  e.description = std::move(d);
  e.exit_code = code;
  e.signal = sig;
  e.stdout_text = std::move(out);
  e.stderr_text = std::move(err);
  return e;
}
RunError RunError::cancelled() { return RunError(Kind::Cancelled); }
// There is no place for stdout here, so a caller that has some loses it with this kind.
RunError RunError::internal(std::string m, std::string tb, std::string err) {
  RunError e(Kind::Internal);
  e.message = std::move(m);
  e.traceback = std::move(tb);
  e.stderr_text = std::move(err);
  return e;
}
RunError RunError::io_message(std::string m) {
  RunError e(Kind::Io);
  e.message = std::move(m);
  return e;
}
// The error number is an argument, so the caller can save errno before other calls overwrite it.
RunError RunError::io(std::string_view what, int err) {
  return io_message(sys::failure_text(what, err));
}
RunError RunError::engine_sandbox_unavailable(std::string m) {
  RunError e(Kind::EngineSandboxUnavailable);
  e.message = std::move(m);
  return e;
}
// The name is not checked here. It must be one that limit_text knows, and the value must be in
// that limit's unit, or the sentence shown to the user will be wrong.
RunError RunError::resource_limit(std::string l, std::uint64_t v, std::string out, std::string err) {
  RunError e(Kind::ResourceLimit);
  e.limit = std::move(l);
  e.value = v;
  e.stdout_text = std::move(out);
  e.stderr_text = std::move(err);
  return e;
}
// The kind is taken as given, so it must be one of the four that text() and members() treat as
// path-only refusals. Any other kind would come out with its own members empty.
RunError RunError::gate_refusal(Kind kind, std::string p) {
  RunError e(kind);
  e.path = std::move(p);
  return e;
}

// No bounds check: this relies on kWords having a word for each Kind.
std::string_view RunError::kind_word() const { return kWords[index()]; }

// Tracebacks and captured output are left out of the sentence; they reach the receiver through
// members() alone. BadPath and EngineSandboxUnavailable return the message with no prefix, so
// their makers must be given a complete sentence, as sandbox_refusal does.
std::string RunError::text() const {
  switch (kind_) {
    case Kind::InvalidInput: return "invalid input: " + message;
    case Kind::OutsideProject: return "path leaves the project folder: " + path;
    case Kind::BadPath: return message;
    case Kind::SourceChanged: return path + " changed after it was approved; run again to review it";
    case Kind::PythonUnavailable: return "Python runtime unavailable: " + message;
    case Kind::MissingDependency: return "Python package " + module + " is missing: " + message;
    case Kind::DataError: return "could not read data file: " + exc_type + ": " + message;
    case Kind::UserException: return exc_type + " in user code (" + phase + "): " + message;
    case Kind::EntryNotFound: return "entry function " + json::debug_quote(entry) + " not found in " + file;
    case Kind::BadOutput: return "entry function returned unusable weights: " + message;
    case Kind::Timeout:
      return "user code did not finish within " + std::to_string(timeout_ms) + " ms; the worker was killed";
    case Kind::Crashed: return "Python worker died: " + description;
    case Kind::Cancelled: return "cancelled";
    case Kind::Internal: return "worker internal error: " + message;
    case Kind::Io: return "I/O error: " + message;
    case Kind::EngineSandboxUnavailable: return message;
    // The four refusals share a branch because the wire word tells them apart, so a change to one
    // of these words in kWords also changes what refusal_text is asked for.
    case Kind::CodeNotSource:
    case Kind::CodeOutside:
    case Kind::CodingRefused:
    case Kind::PythonChildRefused: return code_gate::refusal_text(kind_word(), path);
    case Kind::ResourceLimit: return limit_text(limit, value);
  }
  // The switch has no default, which lets the compiler warn about a new kind without a case. All
  // present kinds return above.
  return {};
}

// The names are string literals, so the views stay valid after the error is gone. The order within
// each list is part of the result, as the pairs are returned in a vector and not a map.
std::vector<std::pair<std::string_view, json::Value>> RunError::members() const {
  switch (kind_) {
    case Kind::InvalidInput:
    case Kind::PythonUnavailable:
    case Kind::Io:
    case Kind::EngineSandboxUnavailable: return {{"message", message}};
    case Kind::OutsideProject:
    case Kind::CodeNotSource:
    case Kind::CodeOutside:
    case Kind::CodingRefused:
    case Kind::PythonChildRefused: return {{"path", path}};
    case Kind::BadPath: return {{"path", path}, {"message", message}};
    case Kind::SourceChanged: return {{"path", path}, {"expected_sha256", expected_sha256}, {"sha256", sha256}};
    case Kind::MissingDependency: return {{"module", module}, {"message", message}};
    case Kind::DataError: return {{"exc_type", exc_type}, {"message", message}, {"traceback", traceback}};
    case Kind::UserException:
      return {{"phase", phase},         {"exc_type", exc_type},       {"message", message},
              {"traceback", traceback}, {"stdout", stdout_text},      {"stderr", stderr_text},
              {"sandbox_hint", sandbox_hint}};
    // The names keep the order in which they were given; when there are none, the member is still
    // present as an empty array.
    case Kind::EntryNotFound: {
      json::Array names;
      for (const auto& a : available) names.emplace_back(a);
      return {{"entry", entry}, {"file", file}, {"available", std::move(names)}};
    }
    case Kind::BadOutput: return {{"message", message}, {"stdout", stdout_text}, {"stderr", stderr_text}};
    case Kind::Timeout:
      // On 64-bit Linux uint64_t is unsigned long, a different type from unsigned long long, so
      // the cast names the type that Value is built from.
      return {{"timeout_ms", json::Value(static_cast<unsigned long long>(timeout_ms))},
              {"stdout", stdout_text},
              {"stderr", stderr_text}};
    case Kind::Crashed:
      return {{"description", description},
              {"exit_code", optional_int(exit_code)},
              {"signal", optional_int(signal)},
              {"stdout", stdout_text},
              {"stderr", stderr_text}};
    // An empty list, since a cancelled run has nothing to tell beyond its kind.
    case Kind::Cancelled: return {};
    case Kind::Internal: return {{"message", message}, {"traceback", traceback}, {"stderr", stderr_text}};
    // The value goes out unscaled, unlike in text(): a disk cap of 1 GiB is 1073741824 here. The
    // receiver needs the limit's name to know the unit.
    case Kind::ResourceLimit:
      return {{"limit", limit},
              {"value", json::Value(static_cast<unsigned long long>(value))},
              {"stdout", stdout_text},
              {"stderr", stderr_text}};
  }
  return {};
}

}  // namespace qv
