// The stand-in desktop app of fake_app.py, run for one test: its run folder,
// its plan, the lines it received, and an Env that finds it quickly.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-sys/spawn.h"
#include "quorvel-mcp/bridge/env.h"
#include "testing/cc/temp_dir.h"

namespace qv::mcp::testing {

// As the program does at its start (mcp/startup.cc): a write to an app that
// has closed its end fails as an error instead of ending the test process.
inline const bool kWritesToAClosedPeerFail = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

inline constexpr const char* kBridgeToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* kSessionToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

class FakeApp {
 public:
  // plan: the plan's members other than run_dir, log and ready.
  explicit FakeApp(json::Object plan = {}, std::filesystem::path run_dir = {}) {
    run_dir_ = run_dir.empty() ? dir_ / "run" / "quorvel-desktop" : std::move(run_dir);
    std::filesystem::create_directories(run_dir_.parent_path());
    if (!plan.contains("token")) plan.set("token", kBridgeToken);
    plan.set("run_dir", run_dir_.string());
    plan.set("log", (dir_ / "received.jsonl").string());
    plan.set("ready", (dir_ / "ready").string());
    dir_.write("plan.json", json::write(plan));
    start();
  }
  ~FakeApp() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& run_dir() const { return run_dir_; }

  // Env with the app's run folder, vouched for, and short time limits.
  bridge_client::Env env(bool vouched = true) const {
    bridge_client::Env env;
    env.run_dirs = {{run_dir_, vouched}};
    env.uid = ::getuid();
    env.hello_wait = std::chrono::milliseconds(2000);
    env.retry_pause = std::chrono::milliseconds(200);
    env.cancel_grace = std::chrono::milliseconds(500);
    return env;
  }

  std::vector<json::Value> received() const {
    std::vector<json::Value> out;
    std::ifstream in(dir_ / "received.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(*json::read(line));
    return out;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& line : received()) out.push_back(line.find("method")->as_string());
    return out;
  }

 private:
  void start() {
    const char* build = std::getenv("QV_BUILD_DIR");
    const std::string python = std::string(build ? build : "build") + "/python/bin/python3.11";
    auto plan = sys::SpawnPlan::command(python, {"bridge/testdata/fake_app.py", (dir_ / "plan.json").string()}, {});
    auto pid = sys::spawn(plan);
    if (!pid) return;
    pid_ = *pid;
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "ready"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  qv::testing::TempDir dir_;
  std::filesystem::path run_dir_;
  pid_t pid_ = -1;
};

}  // namespace qv::mcp::testing
