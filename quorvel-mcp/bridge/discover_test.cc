/*
 * Runs discover against real files and sockets in temporary folders, with the process probe
 * replaced by a fixed answer. RunDir builds a bridge that would be found; a test then spoils one
 * thing and compares the outcome as text. As check stops at its first failing step, the text also
 * shows which step spoke first. The last two tests call run_dirs_from and probe_process directly,
 * the latter with the real kernel.
 */
#include "quorvel-mcp/bridge/discover.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv-sys/fd.h"
#include "quorvel-mcp/bridge/testdata/fake_app.h"
#include "testing/cc/temp_dir.h"

namespace qv::mcp::bridge_client {
namespace {

using State = Discovery::State;

// The pid is pasted in as raw JSON, so a caller can pass 12.0 or a quoted string as well as a
// plain integer. The endpoint has to be built from dir, since discover compares it with the real
// socket path.
std::string bridge_json(const std::filesystem::path& dir, const std::string& pid = "4242",
                        const std::string& extra = "") {
  return "{\"pid\":" + pid + ",\"endpoint\":\"" + (dir / "bridge.sock").string() +
         "\",\"protocol\":1,\"token\":\"" + testing::kBridgeToken + "\"" + extra + "}";
}

// A run folder with a bridge file and, when asked, a socket that listens
// (or one that is bound but closed, which refuses connections).
class RunDir {
 public:
  enum class Sock { none, listening, refusing };

  explicit RunDir(Sock sock = Sock::listening, std::string name = "a") {
    dir_ = tmp_ / name;
    std::filesystem::create_directory(dir_);
    ::chmod(dir_.c_str(), 0700);
    write(bridge_json(dir_));
    // Nothing ever calls accept: the kernel completes a connect from the listen backlog, which is
    // enough for the probe. A socket that is bound without listen gives ECONNREFUSED.
    if (sock != Sock::none) {
      listener_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string path = (dir_ / "bridge.sock").string();
      std::memcpy(addr.sun_path, path.data(), path.size());
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      if (sock == Sock::listening) ::listen(listener_.get(), 4);
    }
  }
  void write(const std::string& text) const {
    const auto file = dir_ / "bridge.json";
    // Removing the old file first makes each write create a new one. The stream is a temporary,
    // closed at the end of its statement, and the mode is then set outright because the umask
    // could leave the file readable by others.
    std::filesystem::remove(file);
    std::ofstream(file) << text;
    ::chmod(file.c_str(), 0600);
  }
  const std::filesystem::path& dir() const { return dir_; }

  // The probe ignores the pid it is given, so no process 4242 needs to exist.
  Env env(Image image = Image::Alive) const {
    Env env;
    env.uid = ::getuid();
    env.run_dirs = {{dir_, true}};
    env.probe = [image](std::uint64_t) { return image; };
    return env;
  }

 private:
  qv::testing::TempDir tmp_;
  std::filesystem::path dir_;
  // Held open for the life of the RunDir, as a closed listener would refuse. Members are destroyed
  // in reverse order, so it closes before tmp_ goes.
  sys::Fd listener_;
};

// Folds state and reason into one word, so that tables can hold the expected outcome as a string.
std::string outcome_text(const Discovery& d) {
  switch (d.state) {
    case State::nothing: return "nothing";
    case State::found: return "found";
    case State::refused: return std::string(refusal_name(d.reason));
  }
  return "";
}

TEST(Discover, FindsAnAppThatAnswersAndHandsOverItsToken) {
  RunDir run;
  Discovery d = discover(run.env());
  ASSERT_EQ(d.state, State::found);
  EXPECT_EQ(d.target->socket, run.dir() / "bridge.sock");
  EXPECT_EQ(d.target->token.bytes(), testing::kBridgeToken);
  EXPECT_EQ(d.target->pid, 4242u);
  EXPECT_TRUE(d.target->vouched);
}

TEST(Discover, BridgeFileMembersDecideBetweenPidAndFileRefusals) {
  struct Case {
    std::string pid;
    std::string extra_or_whole;  // a whole file when it starts with "!"
    std::string want;
  };
  // The pids 2 and 4194304 are the ends of the accepted range, with 1 and 4194305 just outside.
  // Among the whole files, those that parse but hold no pid are pid refusals; cut JSON, invalid
  // UTF-8 and a second value after the first are file refusals. The two tokens fail for capital
  // letters and for having 63 characters.
  const Case cases[] = {
      {"1", "", "bridge_pid_unusable"},
      {"0", "", "bridge_pid_unusable"},
      {"-5", "", "bridge_pid_unusable"},
      {"12.0", "", "bridge_pid_unusable"},
      {"4194305", "", "bridge_pid_unusable"},
      {"\"77\"", "", "bridge_pid_unusable"},
      {"4194304", "", "found"},
      {"2", "", "found"},
      {"", "!{}", "bridge_pid_unusable"},
      {"", "![1,2]", "bridge_pid_unusable"},
      {"", "!{\"pid\":", "bridge_file_unusable"},
      {"", "!\xff\xfe", "bridge_file_unusable"},
      {"", "!{\"pid\":99} {}", "bridge_file_unusable"},
      {"4242", ",\"protocol\":2", "bridge_file_unusable"},
      {"4242", ",\"token\":\"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef\"",
       "bridge_file_unusable"},
      {"4242", ",\"token\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\"",
       "bridge_file_unusable"},
      {"4242", ",\"endpoint\":\"/elsewhere/bridge.sock\"", "bridge_file_unusable"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so no file carries over to the next.
    RunDir run;
    // A later member of the same name is the one the reader keeps last; the
    // file's first one is read, so put overrides first.
    if (c.extra_or_whole.starts_with("!")) {
      run.write(c.extra_or_whole.substr(1));
    } else if (!c.extra_or_whole.empty()) {
      // Drops the comma that starts the extra text and the brace that starts the file, then joins
      // them: an extra of ,"protocol":2 gives {"protocol":2,"pid":4242,... with the usual protocol
      // 1 further on.
      std::string text = "{" + c.extra_or_whole.substr(1) + "," + bridge_json(run.dir(), c.pid).substr(1);
      run.write(text);
    } else {
      run.write(bridge_json(run.dir(), c.pid));
    }
    EXPECT_EQ(outcome_text(discover(run.env())), c.want) << c.pid << " " << c.extra_or_whole;
  }
}

TEST(Discover, ReadsOnlyTheFirst64KiBOfTheBridgeFile) {
  RunDir run;
  std::string object = bridge_json(run.dir());
  // The file is 70,000 bytes, but the cut at 65,536 removes only spaces after the object, so it
  // still parses.
  run.write(object + std::string(70000 - object.size(), ' '));
  EXPECT_EQ(outcome_text(discover(run.env())), "found");

  std::string padded = object;
  // The spaces go in before the closing brace, which pushes it out of the part that is read.
  padded.insert(padded.size() - 1, std::string(65536, ' '));  // the object closes after byte 65,536
  run.write(padded);
  EXPECT_EQ(outcome_text(discover(run.env())), "bridge_file_unusable");
}

TEST(Discover, TheSocketAndTheProcessProbeDecideTogether) {
  struct Case {
    RunDir::Sock sock;
    Image image;
    std::string want;
  };
  // All nine pairs of socket and process state. Foreign shows why both are needed: without a
  // socket it is a refusal, with a refusing one it is nothing, and with a listening one another
  // program is answering.
  const Case cases[] = {
      {RunDir::Sock::none, Image::Gone, "nothing"},
      {RunDir::Sock::none, Image::Alive, "app_not_answering"},
      {RunDir::Sock::none, Image::Foreign, "app_not_answering"},
      {RunDir::Sock::refusing, Image::Gone, "nothing"},
      {RunDir::Sock::refusing, Image::Foreign, "nothing"},
      {RunDir::Sock::refusing, Image::Alive, "app_not_answering"},
      {RunDir::Sock::listening, Image::Gone, "folder_or_socket_not_ours"},
      {RunDir::Sock::listening, Image::Foreign, "other_program_answers"},
      {RunDir::Sock::listening, Image::Alive, "found"},
  };
  for (const Case& c : cases) {
    RunDir run(c.sock);
    EXPECT_EQ(outcome_text(discover(run.env(c.image))), c.want)
        << static_cast<int>(c.sock) << " " << static_cast<int>(c.image);
  }
}

TEST(Discover, RefusesWhatIsNotOursOrIsOpenToOthers) {
  {
    RunDir run;
    ::chmod(run.dir().c_str(), 0750);
    EXPECT_EQ(outcome_text(discover(run.env())), "folder_or_socket_not_ours");
  }
  {
    RunDir run;
    ::chmod((run.dir() / "bridge.json").c_str(), 0644);
    EXPECT_EQ(outcome_text(discover(run.env())), "folder_or_socket_not_ours");
  }
  {
    // A link to a valid bridge file is never followed.
    RunDir run;
    // The real file stays in the same private folder with its mode unchanged, so the link is the
    // only difference. lstat describes the link itself, which is not a regular file.
    std::filesystem::rename(run.dir() / "bridge.json", run.dir() / "real.json");
    std::filesystem::create_symlink(run.dir() / "real.json", run.dir() / "bridge.json");
    EXPECT_EQ(outcome_text(discover(run.env())), "folder_or_socket_not_ours");
  }
  {
    // Sock::none leaves the name free for a regular file, which is refused before any connect.
    RunDir run(RunDir::Sock::none);
    std::ofstream(run.dir() / "bridge.sock") << "not a socket";
    EXPECT_EQ(outcome_text(discover(run.env())), "folder_or_socket_not_ours");
  }
  {
    // A socket of another user (the run folder is still ours).
    RunDir run;
    Env env = run.env();
    // Moving the expected uid stands in for a second user, which a test could not create without
    // privileges. The check on the socket's owner is the one that refuses.
    env.uid = ::getuid() + 1;
    EXPECT_EQ(outcome_text(discover(env)), "folder_or_socket_not_ours");
  }
}

TEST(Discover, ARefusalAnywhereWinsOverAFind) {
  RunDir empty(RunDir::Sock::none, "empty");
  // Without a bridge file this folder yields nothing, which must neither hide a find nor count as
  // a refusal.
  std::filesystem::remove(empty.dir() / "bridge.json");
  RunDir good;
  RunDir bad(RunDir::Sock::listening, "bad");
  bad.write("{}");

  Env env = good.env();
  env.run_dirs = {{empty.dir(), true}, {bad.dir(), true}};
  EXPECT_EQ(outcome_text(discover(env)), "bridge_pid_unusable");
  // With the good folder first, this fails if the search ever stops at a find.
  env.run_dirs = {{good.dir(), true}, {bad.dir(), true}};
  EXPECT_EQ(outcome_text(discover(env)), "bridge_pid_unusable");
  // An unvouched folder is still found; the flag is only passed on to the target.
  env.run_dirs = {{empty.dir(), true}, {good.dir(), false}};
  Discovery d = discover(env);
  ASSERT_EQ(d.state, State::found);
  EXPECT_FALSE(d.target->vouched);
  env.run_dirs = {};
  EXPECT_EQ(outcome_text(discover(env)), "nothing");
}

TEST(RunDirs, XdgRuntimeDirIsVouchedForOnlyWhenPrivateAndOurs) {
  qv::testing::TempDir tmp;
  const auto uid = static_cast<std::uint32_t>(::getuid());
  // These values give no candidate at all, unlike the cases below, which keep the candidate but do
  // not vouch for it.
  EXPECT_TRUE(run_dirs_from(nullptr, uid).empty());
  EXPECT_TRUE(run_dirs_from("", uid).empty());
  EXPECT_TRUE(run_dirs_from("relative/run", uid).empty());

  ::chmod(tmp.path().c_str(), 0700);
  auto dirs = run_dirs_from(tmp.path().c_str(), uid);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].dir, tmp.path() / "quorvel-desktop");
  EXPECT_TRUE(dirs[0].vouched);

  ::chmod(tmp.path().c_str(), 0755);
  EXPECT_FALSE(run_dirs_from(tmp.path().c_str(), uid)[0].vouched);
  ::chmod(tmp.path().c_str(), 0700);
  // The mode is back at 0700, so the uid alone decides here.
  EXPECT_FALSE(run_dirs_from(tmp.path().c_str(), uid + 1)[0].vouched);
  std::filesystem::create_symlink(tmp.path(), tmp.path() / "link");
  // The link leads to a folder that would pass, but lstat looks at the link.
  EXPECT_FALSE(run_dirs_from((tmp.path() / "link").c_str(), uid)[0].vouched);
  EXPECT_FALSE(run_dirs_from((tmp.path() / "missing").c_str(), uid)[0].vouched);
}

TEST(ProbeProcess, TellsOursFromGoneAndForeign) {
  EXPECT_EQ(probe_process(static_cast<std::uint64_t>(::getpid())), Image::Alive);
  // Cut to a 32-bit pid_t, 4294967296 would become 0 and 2147483648 negative, and kill would
  // address process groups. The range check answers before that.
  EXPECT_EQ(probe_process(4294967296ull), Image::Foreign);
  EXPECT_EQ(probe_process(2147483648ull), Image::Foreign);
}

}  // namespace
}  // namespace qv::mcp::bridge_client
