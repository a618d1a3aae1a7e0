#include "quorvel-engine/rpc/serve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "qv-sys/panic.h"
#include "quorvel-engine/rpc/ctx.h"

namespace qv::rpc {
namespace {

// Runs the loop over pipes with `input` and a test dispatch; gives the output.
// Input stays open a moment so that answers come before the end of input
// (which cancels what still runs).
std::string serve_with(const std::string& input, ServeOptions options) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::string output;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  });
  std::thread writer([&] {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(in[1]);
  });
  auto pool = std::make_shared<sys::BlockingPool>();
  auto engine = std::shared_ptr<methods::Engine>(new methods::Engine{
      .blocking = pool, .python_choice = runtime::PythonChoice::at_start()});
  serve(in[0], out[1], engine, std::move(options));
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return output;
}

TEST(Serve, AFailedTaskAnswersInternalAndFreesItsId) {
  std::vector<std::string> recorded;
  ServeOptions options;
  options.dispatch = [](methods::Engine&, const Ctx&, std::string_view method, json::Value,
                        const std::optional<json::Object>&) -> Result<> {
    if (method == "boom") sys::panic("index out of range");
    if (method == "throw") throw std::runtime_error("plain failure");
    return json::Object{{"ran", json::Value(method)}};
  };
  options.task_failed = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const sys::PanicError& p) {
      recorded.push_back(std::filesystem::path(p.where().file_name()).filename().string() + " " + p.what());
    } catch (const std::exception& x) {
      recorded.push_back(x.what());
    }
    return std::string("failed: ") + recorded.back();
  };
  // One session per request, so that each answer stands alone.
  std::string out;
  for (const char* method : {"boom", "throw", "ok"}) {
    out += serve_with(std::string(R"({"jsonrpc":"2.0","id":5,"method":")") + method + "\"}\n", options);
  }
  EXPECT_EQ(out,
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"failed: serve_test.cc index out of range","data":{"kind":"internal"}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"failed: plain failure","data":{"kind":"internal"}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":5,"result":{"ran":"ok"}})"
            "\n");
  EXPECT_EQ(recorded.size(), 2u);
}

TEST(Serve, FailedTaskIdIsFreeForTheNextRequestInOneSession) {
  ServeOptions options;
  options.dispatch = [](methods::Engine&, const Ctx& ctx, std::string_view method, json::Value,
                        const std::optional<json::Object>&) -> Result<> {
    if (method == "boom") throw std::logic_error("bug");
    // Waits until cancelled: holds its id for the rest of the session.
    while (ctx.cancel.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)) != sys::Wait::cancelled) {
    }
    return std::unexpected(cancelled());
  };
  options.task_failed = [](std::exception_ptr) { return std::string("bug"); };
  // The second line comes once the failed task has answered; it runs (and is
  // cancelled at end of input) only if the failed task freed its id.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::string output;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  });
  std::thread writer([&] {
    std::string first = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"boom\"}\n";
    std::string second = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"wait\"}\n";
    EXPECT_GT(::write(in[1], first.data(), first.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(::write(in[1], second.data(), second.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(in[1]);
  });
  auto engine = std::shared_ptr<methods::Engine>(new methods::Engine{
      .blocking = std::make_shared<sys::BlockingPool>(), .python_choice = runtime::PythonChoice::at_start()});
  serve(in[0], out[1], engine, std::move(options));
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_EQ(output,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"bug","data":{"kind":"internal"}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32800,"message":"request cancelled","data":{"kind":"cancelled"}}})"
            "\n");
}

TEST(Ctx, ProgressWritesNonFiniteFractionsAsNull) {
  auto queue = make_reply_queue();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ReplyWriter writer(queue, fds[1]);
    {
      Ctx ctx{json::Value("p"), sys::CancelToken(), Out(queue)};
      queue.reset();
      ctx.progress("a", std::numeric_limits<double>::infinity());
      ctx.progress("b", std::nan(""));
      ctx.progress("c", std::nullopt);
      ctx.progress("d", 2.5);
      ctx.progress("e\u2029", -0.25);
    }
    ASSERT_TRUE(writer.wait_for(std::chrono::seconds(10)));
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  const std::string head = R"({"jsonrpc":"2.0","method":"$/progress","params":{"id":"p","message":)";
  EXPECT_EQ(got, head + R"("a","fraction":null}})" "\n" + head + R"("b","fraction":null}})" "\n" + head +
                     R"("c","fraction":null}})" "\n" + head + R"("d","fraction":2.5}})" "\n" + head +
                     R"("e\u2029","fraction":-0.25}})" "\n");
}

}  // namespace
}  // namespace qv::rpc
