// The one request line the engine writes to its worker's standard input, and
// the worker's reading of it. Members go on the wire in the order declared
// here; optional ones marked "when present" are left out without a value.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"

namespace qv::protocol {

enum class InputKind { pandas, arrow };

std::string_view input_word(InputKind kind);
// The bare word, or a one-member object {word: null}; other words refused.
std::expected<InputKind, std::string> decode_input(const json::Value& v);

struct DirId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

struct SandboxRequest {
  std::vector<std::string> read;
  std::vector<std::string> write;
  bool require_landlock = false;
  bool probe = false;
  std::string modules;
};

struct AuditConfig {
  std::string secret;  // 64 lowercase hexadecimal digits
  std::int32_t fd = -1;
};

// What one run may use, as the engine derives it (none: no cap of that kind).
struct RunLimits {
  std::optional<std::uint64_t> memory;   // bytes resident
  std::optional<std::uint32_t> threads;  // threads and processes of the run together
  std::optional<std::uint64_t> disk = std::nullopt;  // bytes the run may add to its folder; the most one file may hold
  // The worker runs under bubblewrap, second in a PID namespace of the run's own.
  bool bubblewrap = false;
};

struct WorkerRequest {
  std::string root;
  std::string file;
  std::string source;
  std::string entry;
  std::string data_path;
  std::string out_path;
  std::string result_path;
  std::vector<std::string> site_dirs;
  InputKind input = InputKind::pandas;
  json::Object params;
  std::optional<std::string> data_sha256;  // always written
  std::optional<SandboxRequest> sandbox;   // always written
  // The rest only when present.
  std::optional<std::map<std::string, std::string>> module_sha256;
  std::optional<std::string> pycache_prefix;
  std::optional<std::string> python_executable;
  std::optional<DirId> run_dir;
  std::optional<DirId> modules_dir;
  std::optional<std::int32_t> data_fd;
  std::optional<std::uint32_t> check_seed;
  // The data as the engine loaded it: an Arrow IPC file in the run folder,
  // which the worker reads in place of `data_path`.
  std::optional<std::string> loaded_table;
  std::optional<RunLimits> limits;
  std::optional<AuditConfig> audit;
};

// Containers nested deeper than this (the request object counting as one)
// are refused.
inline constexpr std::size_t kMaxRequestDepth = 127;

json::Value to_json(const WorkerRequest& request, bool with_audit = true);
// Compact JSON and a line feed.
std::string encode_line(const WorkerRequest& request);
// The text the bootstrap receives: the same record without `audit`.
std::string encode_for_bootstrap(const WorkerRequest& request);

// One JSON object with only white space after it; the error is the decoder's
// description.
std::expected<WorkerRequest, std::string> decode_request(std::string_view line);

}  // namespace qv::protocol
