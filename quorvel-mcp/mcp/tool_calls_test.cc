#include "quorvel-mcp/mcp/tool_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv-json/reader.h"
#include "qv-sys/fd.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/mcp/peer.h"

namespace qv::mcp {
namespace {

// The notifications forward_progress writes for the items, as read back.
std::vector<json::Value> forwarded(const std::vector<ProgressItem>& items) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  sys::Fd read_end(fds[0]);
  std::string text;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(read_end.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  });
  {
    sys::Fd write_end(fds[1]);
    Peer peer(write_end.get());
    ProgressChannel channel;
    for (const auto& item : items) channel.push(item);
    channel.close();
    forward_progress(peer, json::Value("tok"), channel);
  }
  reader.join();
  std::vector<json::Value> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(*json::read(line));
  return out;
}

TEST(ProgressForwarding, AtMostAThousandNumberedFromOne) {
  std::vector<ProgressItem> items;
  for (int i = 0; i < 1500; ++i) items.push_back({"m" + std::to_string(i), 0.5});
  const auto notes = forwarded(items);
  ASSERT_EQ(notes.size(), 1000u);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& params = *notes[i].find("params");
    EXPECT_EQ(notes[i].find("method")->as_string(), "notifications/progress");
    EXPECT_EQ(params.find("progress")->as_int64(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(params.find("progressToken")->as_string(), "tok");
    EXPECT_EQ(params.find("total"), nullptr);
  }
}

TEST(ProgressForwarding, MessagesAreCutTo200CharactersThenEscaped) {
  const std::string long_message = "a\n" + std::string(498, 'b');
  const std::string accented = std::string(199, 'c') + "\xC3\xA9\xC3\xA9";
  const auto notes = forwarded({{long_message, std::nullopt}, {accented, 1.0}});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].find("params")->find("message")->as_string(), "a\\u{000a}" + std::string(198, 'b'));
  EXPECT_EQ(notes[1].find("params")->find("message")->as_string(), std::string(199, 'c') + "\xC3\xA9");
}

TEST(ToolList, TheElevenLabToolsInOrder) {
  Lab lab("/nonexistent/quorvel-engine", std::make_shared<session::Session>(std::unexpected(Unbound::NoEnv)), nullptr);
  const auto list = list_tools(lab);
  std::vector<std::string> names;
  for (const auto& t : list.find("tools")->as_array()) names.push_back(t.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"lab_status", "lab_open_project", "lab_check_data", "lab_scan",
                                             "lab_backtest", "lab_validate", "lab_register_idea", "lab_confirm",
                                             "lab_confirm_result", "lab_show", "lab_export"}));
  for (const auto& t : list.find("tools")->as_array()) {
    const bool read_only = t.find("annotations") != nullptr;
    const std::string& name = t.find("name")->as_string();
    EXPECT_EQ(read_only, name == "lab_status" || name == "lab_check_data" || name == "lab_scan" ||
                             name == "lab_confirm_result" || name == "lab_show")
        << name;
    EXPECT_EQ(t.find("inputSchema")->find("required") == nullptr, name == "lab_status") << name;
  }
}

}  // namespace
}  // namespace qv::mcp
