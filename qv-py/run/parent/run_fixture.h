// Tests of whole runs: the runtime of this build and the worker program, the
// engine started again with --worker.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "qv-py/run/parent/run_spec.h"
#include "qv-py/run/runtime/probe.h"
#include "qv-py/run/warm/warm_pool.h"
#include "testing/cc/temp_dir.h"

namespace qv::parent::testing {

inline const runtime::PythonRuntime& test_runtime() {
  static const runtime::PythonRuntime rt = [] {
    auto probed = runtime::probe_runtime(std::filesystem::path(QV_RUNTIME_DIR) / "bin/python3.11", sys::CancelToken());
    EXPECT_TRUE(probed) << probed.error();
    return probed.value_or(runtime::PythonRuntime{});
  }();
  return rt;
}

// The zygotes of this test program, held to its end as the engine holds its
// own: a zygote ends by itself once its control socket closes with the process.
inline const std::shared_ptr<warm::WarmPool>& test_pool() {
  static const auto* pool = new std::shared_ptr<warm::WarmPool>(std::make_shared<warm::WarmPool>());
  return *pool;
}

// A run of `file`'s strategy() over the project's prices.csv, its cache in
// the project's .quorvel folder, with the test program's zygotes.
inline RunSpec project_run(const std::filesystem::path& root, std::string file, std::chrono::seconds timeout) {
  RunSpec spec;
  spec.root = root.string();
  spec.cache_dir = (root / ".quorvel/cache").string();
  spec.file = std::move(file);
  spec.entry = "strategy";
  spec.data_path = "prices.csv";
  spec.timeout = timeout;
  spec.warm = test_pool();
  return spec;
}

inline protocol::WorkerCommand worker_command() {
  return {std::filesystem::path(std::getenv("QV_BUILD_DIR")) / "bin/quorvel-engine", {"--worker"}};
}

}  // namespace qv::parent::testing
