// The audit line format from both ends: the worker's sink writes, the
// engine's verifier reads, and anything a strategy forges, swaps or cuts
// reads as tampered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "qv-py/protocol/audit/channel.h"
#include "qv-py/protocol/audit/env_config.h"
#include "qv-py/protocol/audit/report.h"
#include "qv-py/protocol/audit/signing.h"
#include "qv-py/worker/audit/sink.h"

namespace qv::audit {
namespace {

// Dereferenced without a check because the literal is valid: 64 hex digits, giving 32 bytes.
Key test_key() { return *parse_key("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"); }

// What a sink writes for the given hits and seal, read back from a pipe.
std::string sink_bytes(const std::vector<std::pair<Class, std::string>>& hits, bool sealed = true) {
  // All lines are written before the first read, on one thread, so the output has to fit in the
  // pipe's buffer or the sink would block for good.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Sink sink(fds[1]);
  for (const auto& [cls, text] : hits) sink.hit(test_key(), cls, text);
  if (sealed) sink.seal(test_key());
  // The write end must be closed before reading: while it is open, read waits for more instead of
  // returning 0, and the loop would not end.
  close(fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

// The newline stays on its line, so join gives back exactly the bytes that were split, signatures
// and all. The bytes must end in a newline, since the loop moves on from the one it finds.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    out.push_back(bytes.substr(start, end + 1 - start));
    start = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

TEST(AuditReport, SinkLinesVerifyInOrder) {
  std::string bytes = sink_bytes({{Class::Open, "open /etc/passwd"}, {Class::Net, "socket.connect"}});
  auto report = AuditReport::from_bytes(test_key(), bytes);
  EXPECT_FALSE(report.tampered);
  EXPECT_TRUE(report.sealed);
  EXPECT_EQ(report.total, 2u);
  ASSERT_EQ(report.hits.size(), 2u);
  EXPECT_EQ(report.hits[0], std::make_pair(std::string("open /etc/passwd"), Class::Open));
  EXPECT_EQ(report.hits[1], std::make_pair(std::string("socket.connect"), Class::Net));
  // The format itself: body, "|", 32 hex digits of signature.
  auto lines = lines_of(bytes);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("H|0|open|open /etc/passwd|"));
  // The extra 32 and 1 are the signature's hex digits and the newline.
  EXPECT_EQ(lines[0].size(), std::string("H|0|open|open /etc/passwd|").size() + 32 + 1);
  // The seal takes the next sequence number, 2 after hits 0 and 1, and then the total, which is
  // also 2 as no hit was repeated.
  EXPECT_TRUE(lines[2].starts_with("S|2|2|"));
}

// Builds a stream by hand, without the sink, to pin down the chain: the first line is signed
// against a zero digest and the next against the digest of the line before. The digest is passed
// on whole, not the signature printed in the line.
TEST(AuditReport, SignatureChainsTheFullDigest) {
  Digest zero{};
  auto first = mac_hex(test_key(), zero, "H|0|net|socket.connect");
  auto second = mac_hex(test_key(), first.digest, "S|1|1");
  EXPECT_EQ(first.signature.size(), 32u);
  // The same body under another previous digest signs differently.
  EXPECT_NE(mac_hex(test_key(), zero, "S|1|1").signature, second.signature);
  std::string bytes = "H|0|net|socket.connect|" + first.signature + "\nS|1|1|" + second.signature + "\n";
  auto report = AuditReport::from_bytes(test_key(), bytes);
  EXPECT_FALSE(report.tampered);
  EXPECT_TRUE(report.sealed);
}

// A run without hits still writes a seal, so no bytes at all means that the worker never got to
// sealing, not that nothing happened.
TEST(AuditReport, EmptyStreamIsNeitherTamperedNorSealed) {
  auto report = AuditReport::from_bytes(test_key(), "");
  EXPECT_FALSE(report.tampered);
  EXPECT_FALSE(report.sealed);
  EXPECT_TRUE(report.hits.empty());
  EXPECT_EQ(report.total, 0u);
}

// Reading stops trusting the stream at the first line that does not verify, and the hits before it
// are kept, as their signatures still hold.
TEST(AuditReport, AlteredStreamsAreTamperedKeepingEarlierHits) {
  const std::string bytes =
      sink_bytes({{Class::Open, "open a"}, {Class::Proc, "os.system"}, {Class::Native, "ctypes.dlopen"}});
  auto lines = lines_of(bytes);
  ASSERT_EQ(lines.size(), 4u);

  std::string changed = bytes;
  // The second line begins H|1|proc, so offset 5 is its "r", which becomes "s". The line keeps its
  // length and shape, and the signature alone gives the change away.
  changed[lines[0].size() + 5] ^= 1;  // a byte of the second line's body

  // The counts follow from the chain. Swapping or dropping the second line leaves the first hit
  // good and the next one signed against a digest that is not there; a duplicate fails the same
  // way, having been signed as the first line. Bytes that are not UTF-8 spoil the whole stream, so
  // even the good lines ahead of them are not kept.
  struct Case {
    const char* name;
    std::string bytes;
    size_t hits_kept;
  } cases[] = {
      {"swapped", join({lines[0], lines[2], lines[1], lines[3]}), 1},
      {"dropped", join({lines[0], lines[2], lines[3]}), 1},
      {"duplicated", join({lines[0], lines[0], lines[1], lines[2], lines[3]}), 1},
      {"byte changed", changed, 1},
      {"line after the seal", join({lines[0], lines[1], lines[2], lines[3], lines[0]}), 3},
      {"cut mid-line", bytes.substr(0, lines[0].size() + lines[1].size() + 10), 2},
      {"not UTF-8", bytes + "\xff\n", 0},
      {"forged with a bar", "H|0|open|open a|b|" + std::string(32, '0') + "\n", 0},
      {"other key", "", 0},
  };
  // The last case needs a computed signature and is filled in here by position, so the index must
  // follow any change to the table. Body and chain are right, and just one bit of the key differs.
  cases[8].bytes = [&] {
    Key other = test_key();
    other[0] ^= 1;
    Digest zero{};
    return "H|0|open|x|" + mac_hex(other, zero, "H|0|open|x").signature + "\n";
  }();
  for (const auto& c : cases) {
    auto report = AuditReport::from_bytes(test_key(), c.bytes);
    EXPECT_TRUE(report.tampered) << c.name;
    EXPECT_EQ(report.hits.size(), c.hits_kept) << c.name;
  }
}

// The two flags answer different questions: sealed says that the worker reached its end, tampered
// that the bytes do not verify. A worker killed between lines fails the first alone.
TEST(AuditReport, KilledWorkerWithCompleteLinesIsUnsealedButClean) {
  auto bytes = sink_bytes({{Class::Open, "open a"}, {Class::Open, "open b"}}, /*sealed=*/false);
  auto report = AuditReport::from_bytes(test_key(), bytes);
  EXPECT_FALSE(report.tampered);
  EXPECT_FALSE(report.sealed);
  EXPECT_EQ(report.hits.size(), 2u);
}

TEST(AuditReport, SealAndBodyFieldRules) {
  Digest zero{};
  // Signs the body as the first line of a stream, so a refusal in the table comes from the field
  // rules and not from the signature.
  auto sign_one = [&](const std::string& body) { return body + "|" + mac_hex(test_key(), zero, body).signature + "\n"; };
  // Puts a valid hit first and chains the second body to its digest, which is needed to test a
  // seal whose sequence number is 1.
  auto hit_then = [&](const std::string& second) {
    auto first = mac_hex(test_key(), zero, "H|0|open|a");
    return "H|0|open|a|" + first.signature + "\n" + second + "|" + mac_hex(test_key(), first.digest, second).signature +
           "\n";
  };
  // A total above the number of hit lines is normal, as repeats are counted without being written;
  // a total below it cannot come about. S|1|0 standing alone is out of sequence, since the seal of
  // a run without hits has to carry 0. Fields after the total are ignored, but a seal without a
  // total is refused.
  struct Case {
    std::string bytes;
    bool tampered;
    bool sealed;
  } cases[] = {
      {hit_then("S|1|0"), true, false},      // total below the hits
      {hit_then("S|1|5"), false, true},      // more counted than kept is fine
      {hit_then("S|+1|1"), false, true},     // a leading plus is accepted
      {sign_one("S|+|0"), true, false},      // a lone sign is not
      {sign_one("S|1|0"), true, false},      // sequence must start at 0
      {sign_one("H|0|bogus|x"), true, false},
      {sign_one("H|0|open"), false, false},  // missing text reads as empty
      {sign_one("HH|0|open|x"), true, false},
      {sign_one("X|0|1"), true, false},
      {sign_one("S|0|0|extra"), false, true},
      {sign_one("S|0"), true, false},
  };
  for (const auto& c : cases) {
    auto report = AuditReport::from_bytes(test_key(), c.bytes);
    EXPECT_EQ(report.tampered, c.tampered) << c.bytes;
    EXPECT_EQ(report.sealed, c.sealed) << c.bytes;
  }
}

// The numbers add up as 16 distinct hits, one repeat and two past the limit, 19 in all. The stream
// holds 17 hit lines, because the first hit past the limit is replaced by the flood line and the
// second writes nothing.
TEST(AuditSink, KeepsSixteenDistinctHitsThenOneFloodLine) {
  std::vector<std::pair<Class, std::string>> hits;
  for (int i = 0; i < 16; ++i) hits.emplace_back(Class::Open, "open f" + std::to_string(i));
  hits.emplace_back(Class::Open, "open f3");  // a repeat: counted, not written, no flood
  hits.emplace_back(Class::Net, "socket.bind");  // the 17th distinct: the flood line
  hits.emplace_back(Class::Net, "socket.connect");  // nothing more is written
  auto report = AuditReport::from_bytes(test_key(), sink_bytes(hits));
  EXPECT_FALSE(report.tampered);
  ASSERT_EQ(report.hits.size(), 17u);
  EXPECT_EQ(report.hits[16], std::make_pair(std::string("more hits than kept"), Class::Flood));
  EXPECT_EQ(report.total, 19u);
}

TEST(AuditSink, CleansTextsToOneSafeLine) {
  // The two bytes c2 85 are a single control character and become one underscore, not two. The
  // literals are split so that the letters d and e are not read as part of the hex escapes before
  // them.
  EXPECT_EQ(Sink::clean("a|b\nc\x7f" "d\xc2\x85" "e"), "a_b_c_d_e");
  EXPECT_EQ(Sink::clean(std::string(500, 'x')), std::string(120, 'x'));
  // Characters, not bytes: 130 two-byte characters keep 120 of them.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(Sink::clean(wide).size(), 240u);
}

TEST(AuditSink, WriteFailureStopsLinesButNotCounting) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test process. Ignored,
  // it leaves write to fail with an error that the sink can handle.
  signal(SIGPIPE, SIG_IGN);
  Sink sink(fds[1]);
  sink.hit(test_key(), Class::Open, "open a");
  sink.hit(test_key(), Class::Open, "open b");
  EXPECT_EQ(sink.total(), 2u);
  // The sequence number moves on for lines that went out, and here none did, while the total
  // counts both hits.
  EXPECT_EQ(sink.seq(), 0u);
  close(fds[1]);
}

// The shortest key accepted here has 32 digits, or 16 bytes. The last two refused texts are 32
// bytes long as well, so their length is right and their characters are what fails them.
TEST(AuditKey, ParsesOnlyLongEvenAsciiHex) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string(32, 'a'), true},
      {std::string(64, 'F'), true},
      {std::string(30, 'a'), false},
      {std::string(33, 'a'), false},
      {std::string(31, 'a') + "g", false},
      {std::string(30, 'a') + "\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key(c.text).has_value(), c.ok) << c.text;
  // Upper case is accepted on the way in, but the text form comes out in lower case, so a key's
  // text need not equal what was parsed.
  EXPECT_EQ(key_text(*parse_key("00ff10AB" + std::string(24, '0'))), "00ff10ab" + std::string(24, '0'));
}

TEST(AuditChannel, DrainsWhatTheWorkerWrote) {
  auto channel = AuditChannel::make(std::string("/run/folder"));
  ASSERT_TRUE(channel.has_value()) << channel.error();
  EXPECT_EQ(channel->key().size(), 32u);
  EXPECT_EQ(channel->key_text().size(), 64u);
  // With close-on-exec set on both ends, a program started by exec does not inherit the pipe.
  EXPECT_NE(fcntl(channel->read_fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(channel->write_fd(), F_GETFD) & FD_CLOEXEC, 0);
  Sink sink(channel->write_fd());
  sink.hit(channel->key(), Class::Proc, "os.fork");
  sink.seal(channel->key());
  // finish is called on an rvalue and uses the channel up, so the key and the descriptors have to
  // be used before this point.
  auto report = std::move(*channel).finish();
  EXPECT_FALSE(report.tampered);
  EXPECT_TRUE(report.sealed);
  ASSERT_EQ(report.hits.size(), 1u);
  EXPECT_EQ(report.hits[0].first, "os.fork");
}

TEST(AuditChannel, OversizedOutputIsTamperedWithoutParsing) {
  auto channel = AuditChannel::make(std::nullopt);
  ASSERT_TRUE(channel.has_value());
  int write_fd = channel->write_fd();
  std::string junk(300000, 'x');
  // Written from a child so the pipe's buffer never blocks the test.
  pid_t pid = fork();
  if (pid == 0) {
    size_t done = 0;
    // write may take less than it was given once the pipe is nearly full, hence the loop. A failed
    // write ends it, so the child cannot spin if the reader has gone.
    while (done < junk.size()) {
      ssize_t n = write(write_fd, junk.data() + done, junk.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit leaves without running the exit handlers and stream flushes the child inherited from
    // the test program.
    _exit(0);
  }
  // Let the reader see bytes while the child writes; finish reads until the
  // cap or until the pipe would block.
  channel->close_write();
  int fd = channel->read_fd();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // block so the cap is reached
  auto report = std::move(*channel).finish();
  int status = 0;
  // Waiting has to come after finish: the junk is larger than a pipe's usual buffer, so the child
  // cannot end until someone reads.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(report.tampered);
  EXPECT_TRUE(report.hits.empty());
  EXPECT_FALSE(report.sealed);
}

}  // namespace
}  // namespace qv::audit

namespace qv::audit {
namespace {

// The form is v1, descriptor, key and an optional folder, parted by colons. The folder takes all
// that is left, so /run/a:b keeps its colon, and an empty one counts as none. The parser does not
// ask whether the descriptor makes sense: -1 is read as a number, while 99999999999 does not fit
// an int and is refused.
TEST(AuditEnvConfig, ReadsOnlyTheVersionOneForm) {
  const std::string key(64, 'a');
  struct Case {
    std::string value;
    std::optional<int> fd;
    std::optional<std::string> folder;
  } cases[] = {
      {"v1:5:" + key, 5, std::nullopt},
      {"v1:+5:" + key, 5, std::nullopt},
      {"v1:-1:" + key, -1, std::nullopt},
      {"v1:7:" + key + ":/run/a:b", 7, "/run/a:b"},
      {"v1:7:" + key + ":", 7, std::nullopt},
      {"v1:+:" + key, std::nullopt, std::nullopt},
      {"v1::" + key, std::nullopt, std::nullopt},
      {"v2:5:" + key, std::nullopt, std::nullopt},
      {"v1:5", std::nullopt, std::nullopt},
      {"v1:5:" + std::string(30, 'a'), std::nullopt, std::nullopt},
      {"v1:99999999999:" + key, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_env_config(c.value);
    // An empty fd column stands for a value that must be refused as a whole, which is why the loop
    // skips the field checks for it.
    ASSERT_EQ(parsed.has_value(), c.fd.has_value()) << c.value;
    if (!parsed) continue;
    EXPECT_EQ(parsed->fd, *c.fd) << c.value;
    EXPECT_EQ(parsed->folder, c.folder) << c.value;
    EXPECT_EQ(parsed->key.size(), 32u);
  }
}

}  // namespace
}  // namespace qv::audit
