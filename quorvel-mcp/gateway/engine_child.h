// child::Engine — the tool server's own quorvel-engine, for the headless
// route. Started by the first request that needs it with an emptied
// environment (a fixed list of names passed on), its own folder as working
// folder and its standard streams on pipes; vetted with engine.version and
// told the session's project; started again when it stopped, at most five
// times a session; ended at the session's end by closing its input.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-sys/cancel.h"
#include "quorvel-mcp/gateway/engine_request.h"

namespace qv::mcp::child {

inline constexpr std::uint64_t kRestartLimit = 5;
inline constexpr std::int64_t kMinProtocol = 2;

// The variables of the given environment that the engine gets, by exact name.
std::vector<std::pair<std::string, std::string>> kept_env(char** environment);

class Engine {
 public:
  explicit Engine(std::filesystem::path path);
  ~Engine();

  // The project the next started engine opens; a running one is not told.
  void set_root(std::filesystem::path root);

  Outcome call(std::string_view method, json::Value params, const sys::CancelToken* cancel,
               std::shared_ptr<ProgressChannel> progress);

  // Closes the engine's input and waits up to grace for it to exit, then lets
  // go of it (killing it if it still runs).
  void shutdown(std::chrono::steady_clock::duration grace);

 private:
  struct Live;

  std::expected<Conn, EngineError> conn();
  std::expected<std::unique_ptr<Live>, EngineError> spawn();

  const std::filesystem::path path_;
  std::mutex live_mu_;
  std::unique_ptr<Live> live_;
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<std::uint64_t> restarts_{0};
  std::mutex root_mu_;  // the "root lock"
  std::optional<std::filesystem::path> project_root_;
};

}  // namespace qv::mcp::child
