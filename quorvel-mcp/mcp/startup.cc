#include "quorvel-mcp/mcp/startup.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "quorvel-mcp/bridge/client.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/bridge/session_token.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/mcp/diag.h"
#include "quorvel-mcp/mcp/lab_server.h"
#include "quorvel-mcp/mcp/serve.h"
#include "quorvel-mcp/reports/failure_report.h"
#include "quorvel-mcp/roots/session_folders.h"

namespace qv::mcp {
namespace {

constexpr auto kEngineGrace = std::chrono::seconds(12);

std::expected<std::filesystem::path, std::string> own_folder() {
  std::error_code ec;
  const auto real = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  if (!real.has_filename() || !real.has_parent_path() || real == real.root_path()) {
    return std::unexpected(std::string("the program has no folder"));
  }
  return real.parent_path();
}

}  // namespace

int run() {
  // A write to a closed pipe (the agent's output, a stopped engine's input)
  // must fail as an error instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  failure_report::install_panic_hook();

  auto folder = own_folder();
  if (!folder) {
    diag(fmt::format("cannot find its own folder: {}", folder.error()));
    return 1;
  }

  // Held for the session's life; the desktop app's bridge is what it binds.
  auto token = read_session_token(std::getenv("QUORVEL_SESSION_TOKEN_FILE"));
  if (!token && token.error() != Unbound::NoEnv) {
    diag(fmt::format("no session binding ({})", unbound_name(token.error())));
  }
  auto session = std::make_shared<session::Session>(std::move(token));

  // With the app's bridge in sight, the hello (and so the binding) happens
  // early, in the background; the session never waits for it.
  bridge::install(session);
  auto client = bridge::client();
  if (bridge_client::discover(client->env()).state != bridge_client::Discovery::State::nothing) client->start();

  auto lab = std::make_shared<Lab>(*folder / "quorvel-engine", read_session_folders(), session, client);
  LabServer server(lab);
  auto served = serve(STDIN_FILENO, STDOUT_FILENO, server);
  if (!served) {
    diag(fmt::format("the client did not initialize: {}", served.error()));
    return 1;
  }
  lab->engine_child().shutdown(kEngineGrace);
  return 0;
}

}  // namespace qv::mcp
