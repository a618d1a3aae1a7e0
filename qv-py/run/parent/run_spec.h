// What one strategy run needs, owned by its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qv-json/value.h"
#include "qv-py/protocol/worker_command.h"
#include "qv-py/protocol/worker_request.h"

namespace qv::input {
struct TableMemo;
}  // namespace qv::input

namespace qv::warm {
class WarmPool;
}  // namespace qv::warm

namespace qv::parent {

struct RunSpec {
  std::optional<std::map<std::string, std::string>> module_sha256;  // approved project sources
  std::string root;        // the project folder, absolute
  std::string file;        // strategy file, relative to root
  std::string entry;       // entry function
  std::string data_path;   // data file, relative to root
  std::string cache_dir;   // output folder of an unplaced run, inside root
  json::Object params;
  std::optional<std::string> approved_sha256;  // the strategy file must still hash to it
  std::optional<std::string> data_sha256;      // taken as the data file's hash
  std::optional<std::uint32_t> check_seed;
  std::chrono::nanoseconds timeout{0};
  std::uint64_t preview_rows = 50;
  protocol::InputKind input = protocol::InputKind::pandas;
  // Shared by the runs of one data file (the sets of a grid), so that bytes
  // already loaded are not parsed again; none loads every time.
  std::shared_ptr<input::TableMemo> table_memo;
  // The engine's zygotes, which a fenced run of the engine's own worker may
  // fork from; none starts every run cold.
  std::shared_ptr<warm::WarmPool> warm;
};

}  // namespace qv::parent
