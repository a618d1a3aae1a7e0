#include "qv-py/run/runtime/probe.h"
#include "qv-py/run/runtime/python_choice.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-py/run/worker_process.h"
#include "qv-py/protocol/members.h"
#include "qv-sys/os_error.h"
#include "qv-sys/utf8.h"

extern char** environ;

namespace qv::runtime {

namespace {

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status)) + " (" + ::sigabbrev_np(WTERMSIG(status)) + ")";
  return "wait status: " + std::to_string(status);
}

std::string trimmed(std::string s) {
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

std::expected<PythonRuntime, std::string> read_probe(const std::filesystem::path& executable, std::string_view text) {
  const std::string exe = executable.string();
  auto fail = [&](const std::string& why) { return std::unexpected("unexpected output from " + exe + ": " + why); };
  auto value = json::read(text);
  if (!value) return fail(value.error().message());
  std::string home, version;
  std::vector<std::string> sites;
  std::vector<std::uint64_t> magic;
  if (value->is_array()) {
    const auto& a = value->as_array();
    if (a.size() != 4) return fail("invalid length " + std::to_string(a.size()) + ", expected struct Probe with 4 elements");
    auto h = json::decode<std::string>(a[0]);
    auto v = json::decode<std::string>(a[1]);
    auto s = json::decode<std::vector<std::string>>(a[2]);
    auto m = json::decode<std::vector<std::uint64_t>>(a[3]);
    if (!h) return fail(h.error());
    if (!v) return fail(v.error());
    if (!s) return fail(s.error());
    if (!m) return fail(m.error());
    home = *h, version = *v, sites = *s, magic = *m;
  } else {
    auto r = protocol::Members()
                 .required("home", home)
                 .required("version", version)
                 .required("site_dirs", sites)
                 .required("pyc_magic", magic)
                 .read(*value, "struct Probe");
    if (!r) return fail(r.error());
  }
  std::string magic_bytes;
  for (auto b : magic) {
    if (b > 255) return fail("invalid value: integer `" + std::to_string(b) + "`, expected u8");
    magic_bytes.push_back(static_cast<char>(b));
  }
  PythonRuntime rt;
  rt.executable = executable;
  rt.home = home;
  for (auto& s : sites) rt.site_dirs.emplace_back(s);
  rt.version = version;
  rt.magic_is_utf8 = sys::is_utf8(magic_bytes);
  return rt;
}

std::expected<PythonRuntime, std::string> probe_runtime(const std::filesystem::path& executable,
                                                        const sys::CancelToken& token) {
  const std::string exe = executable.string();
  parent::Command cmd{exe, {"-I", "-c", kProbeProgram}, {}, {}, std::nullopt};
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    if (name == "PYTHONHOME" || name == "PYTHONPATH") continue;
    cmd.env.emplace_back(name, std::string(entry.substr(eq + 1)));
  }
  auto child = parent::WorkerProcess::spawn(cmd);
  if (!child) return std::unexpected(sys::failure_text("cannot run " + exe, child.error()));
  // No time limit of its own; the request's cancellation ends it.
  auto ending = (*child)->write_and_wait("", std::chrono::steady_clock::time_point::max(), token, [] {});
  auto status = (*child)->end();
  auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  (*child)->out_drain().finish(grace);
  (*child)->err_drain().finish(grace);
  if (ending == parent::Ending::cancelled) return std::unexpected(std::string("cancelled"));
  if (!status) return std::unexpected("cannot run " + exe + ": no exit status");
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::unexpected(exe + " failed (" + status_text(*status) + "): " + trimmed((*child)->err_tail()->text()));
  auto rt = read_probe(executable, (*child)->out_tail()->text());
  if (!rt) return rt;
  if (rt->version != kVersion)
    return std::unexpected(exe + " is Python " + rt->version + ", but this engine embeds CPython " + kVersion);
  return rt;
}

}  // namespace qv::runtime
