/*
 * Checks data.files from its params to its reply, on real files in a temporary folder. Requests go
 * through files_with, as a rule with the clock held still, and some tests swap in an open or
 * summarize operation to force a refusal, count calls or change a file between listing and
 * reading. Cached summaries outlive a single call, so a file's age matters: one last changed an
 * hour ago can be answered from the cache, while one dated an hour ahead is read again on each
 * request. The params check and the walk are also tested directly.
 */
#include "quorvel-engine/data/data_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qv-data/file_summary/summary.h"
#include "qv-json/fields.h"
#include "quorvel-engine/data/data_files_params.h"
#include "quorvel-engine/core/gate.h"
#include "qv-sys/sha256.h"
#include "testing/cc/temp_dir.h"

namespace qv::data_files {
namespace {

using file_summary::summarize;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The member, or null when there is none, so that a missing member fails a
// comparison instead of ending the test program.
json::Value at(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v ? *v : json::Value();
}

// A clock that never moves, so no test depends on how fast the machine is.
std::chrono::steady_clock::time_point frozen() { return std::chrono::steady_clock::time_point(1000s); }

// Gives each test its own project folder, with helpers to fill it, run a request and look up one
// file in the reply. The lookups record a failure and return something empty instead of stopping,
// so a test goes on to its remaining checks.
class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project is a folder inside the temporary one, so a test can place files beside the root,
    // out of the walk's reach, and still have them under the temporary folder.
    root_ = (base_ / "proj").string();
    fs::create_directories(root_);
  }

  // Writes a file whose last change lies `age` in the past (negative: in the future).
  void put(const std::string& rel, const std::string& bytes, std::chrono::seconds age = 3600s) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // before age_of sets the time. A write after that would move the time back to the present.
    std::ofstream(p, std::ios::binary) << bytes;
    age_of(rel, age);
  }
  void age_of(const std::string& rel, std::chrono::seconds age) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    // Only the second entry, the modification time, is moved. An age of 3600 s sets it an hour
    // back; an age of -3600 s is subtracted too and so sets it an hour ahead.
    times[1].tv_sec -= age.count();
    ASSERT_EQ(utimensat(AT_FDCWD, (fs::path(root_) / rel).c_str(), times, 0), 0);
  }
  static std::string csv(int rows = 3) {
    std::string out = "date,close\n";
    // Days below ten get a leading zero, so csv(3) ends with the row of 2024-01-03. The dates are
    // real ones up to 31 rows.
    for (int d = 1; d <= rows; ++d) out += "2024-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ",1\n";
    return out;
  }

  std::vector<std::string> listed(const WalkCaps& caps = {}) {
    auto w = walk(root_, caps);
    EXPECT_TRUE(w);
    std::vector<std::string> out;
    if (w)
      for (const auto& f : w->files) out.push_back(f.rel);
    return out;
  }

  json::Object run(const std::vector<std::string>& detail, const Budgets& budgets = {},
                   const OpenFile& open = beneath::open_read_nofollow, const Summarize& sum = summarize,
                   const Clock& clock = frozen) {
    // An error fails the test here and gives an empty object, in which at() finds null for every
    // member, so the checks that follow fail without a crash.
    auto r = files_with(root_, detail, open, sum, budgets, clock);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && r->is_object() ? r->as_object() : json::Object{};
  }

  // The file object of `rel` in a reply.
  static json::Object file(const json::Object& reply, std::string_view rel) {
    auto files = at(reply, "files");
    if (files.is_array())
      for (const auto& f : files.as_array())
        if (f.is_object() && at(f.as_object(), "path") == json::Value(rel)) return f.as_object();
    ADD_FAILURE() << "not listed: " << rel;
    return {};
  }
  // Null means the file is listed without a "not_read" member, because it was read or because it
  // was not asked for. A path that is not listed is a failure of its own, recorded by file().
  static json::Value reason(const json::Object& reply, std::string_view rel) {
    auto f = file(reply, rel);
    const json::Value* r = f.find("not_read");
    return r ? *r : json::Value();
  }

  // Must stay declared before base_: members are initialized in the order of declaration, and
  // base_ takes its path from dir_.
  qv::testing::TempDir dir_;
  fs::path base_ = dir_.path();
  std::string root_;
};

// A summarize operation that counts its calls and summarizes nothing.
struct CountingSummary {
  // Shared because std::function copies its target: every copy of the operation adds to the same
  // number, and the lambda keeps the number alive even when the CountingSummary was a temporary.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Summarize op() const {
    return [calls = calls](std::string_view, std::string_view) -> std::expected<json::Object, std::string> {
      ++*calls;
      return json::Object{{"rows", 0}};
    };
  }
};

TEST(DataFilesParams, CheckedBeforeAnythingElse) {
  auto detail = [](std::vector<std::string> paths) {
    json::Array a;
    for (auto& p : paths) a.emplace_back(p);
    return json::Value(json::Object{{"detail", std::move(a)}});
  };
  // The first list holds one path twenty times and comes back as a single entry; the second holds
  // 21 different paths, f0.csv to f20.csv, and is refused.
  std::vector<std::string> twenty(20, "a.csv"), twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one.push_back("f" + std::to_string(i) + ".csv");
  // The one field FilesParams declares, used to build the message expected for a stray member. A
  // field added to the struct has to be added here as well.
  const std::string_view expected[] = {"detail"};
  // An accepted case is compared with `kept`, in order. In "compared as given" seven spellings go
  // in and seven come out: paths are compared as text and not normalized, so a/./b.csv and a/b.csv
  // stay two entries.
  struct Case {
    const char* name;
    json::Value params;
    std::string error;  // empty: accepted
    std::vector<std::string> kept = {};
  } cases[] = {
      {"absent", json::Value(), ""},
      {"empty object", json::Object{}, ""},
      {"null detail", json::Object{{"detail", nullptr}}, ""},
      {"not an object", json::Array{}, "params must be an object"},
      {"another member", json::Object{{"paths", json::Array{}}}, "bad params: " + json::unknown_field("paths", expected)},
      {"wrong type", json::Object{{"detail", "a.csv"}},
       "bad params: " + json::invalid_type(json::Value("a.csv"), "a sequence")},
      {"wrong entry type", json::Object{{"detail", json::Array{1}}},
       "bad params: " + json::invalid_type(json::Value(1), "a string")},
      {"twenty repeated", detail(twenty), "", {"a.csv"}},
      {"twenty-one", detail(twenty_one), "detail names 21 files; at most 20"},
      {"repeats dropped in order", detail({"b.csv", "a.csv", "b.csv", "c/d.csv", "a.csv"}), "",
       {"b.csv", "a.csv", "c/d.csv"}},
      {"compared as given", detail({"a/./b.csv", "a/b.csv", "a/b.csv/", "a//b.csv", ".x.csv", "..x.csv", "a/."}), "",
       {"a/./b.csv", "a/b.csv", "a/b.csv/", "a//b.csv", ".x.csv", "..x.csv", "a/."}},
      {"empty", detail({"ok.csv", ""}), "detail paths are relative to the project, with no '..': \"\""},
      {"absolute", detail({"/etc/p.csv"}), "detail paths are relative to the project, with no '..': \"/etc/p.csv\""},
      {"dot", detail({"."}), "detail paths are relative to the project, with no '..': \".\""},
      {"dot first", detail({"./p.csv"}), "detail paths are relative to the project, with no '..': \"./p.csv\""},
      {"dot first, doubled slash", detail({".//p.csv"}),
       "detail paths are relative to the project, with no '..': \".//p.csv\""},
      {"parent", detail({"a/../p.csv"}), "detail paths are relative to the project, with no '..': \"a/../p.csv\""},
      {"parent last", detail({"a/.."}), "detail paths are relative to the project, with no '..': \"a/..\""},
      {"quoted as a literal", detail({"../x\"\n"}),
       "detail paths are relative to the project, with no '..': \"../x\\\"\\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_files_params(c.params);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.kept);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, -32602);
      EXPECT_EQ(r.error().kind(), "invalid_params");
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(DataFileNames, DataFilesByExtension) {
  // The last dot decides. In "..csv" it stands at index 1, so the extension is csv; in ".csv" it
  // stands at index 0, which counts as no extension; in "p.csv." nothing follows it.
  struct Case {
    const char* name;
    bool data;
  } cases[] = {{"p.csv", true},       {"P.CSV", true},    {"p.Parquet", true}, {".prices.csv", true},
               {"..csv", true},       {"a.b.csv", true},  {".csv", false},     {".parquet", false},
               {"p.csv.txt", false},  {"p.tsv", false},   {"csv", false},      {"p.csv.", false},
               {"p.parq", false}};
  for (const auto& c : cases) EXPECT_EQ(is_data_file_name(c.name), c.data) << c.name;
}

TEST_F(DataFilesTest, WalkOrderAndWhatIsListed) {
  for (const char* rel : {"z.csv", "a/x.csv", "b/x.csv", "a/z.csv", "a/sub/y.csv", "Data/Prices.CSV", "notes.txt",
                          ".prices.csv", ".hidden/p.csv", "a/sub/deeper/q.parquet", "m.parquet"})
    put(rel, "x");
  // The links and the fifo have names that would pass, so only their type keeps them out. The
  // linked folder holds a real file outside the root: following the link would add linked/o.csv to
  // the list.
  fs::create_symlink(fs::path(root_) / "z.csv", fs::path(root_) / "link.csv");
  fs::create_directories(base_ / "outside");
  put("../outside/o.csv", "x");
  fs::create_directory_symlink(base_ / "outside", fs::path(root_) / "linked");
  mkfifo((fs::path(root_) / "fifo.csv").c_str(), 0600);

  // Names are compared byte by byte, so "Data" comes before "a". Everything beneath a, down to
  // a/sub/deeper, comes before b/x.csv. A leading dot hides a folder but not a file: .hidden/p.csv
  // is left out and .prices.csv is kept.
  EXPECT_EQ(listed(), (std::vector<std::string>{".prices.csv", "m.parquet", "z.csv", "Data/Prices.CSV", "a/x.csv",
                                                "a/z.csv", "a/sub/y.csv", "a/sub/deeper/q.parquet", "b/x.csv"}));
}

TEST_F(DataFilesTest, WalkCountsUnusableNames) {
  put("ok.csv", "x");
  // The last literal is in two parts because a hex escape takes in every hex digit that follows,
  // and the "f" of "folder" is one. The closing slash only tells the loop to make a folder and is
  // cut off.
  for (const char* name : {"bad\xFF.csv", "bad\xFF.PARQUET", "bad\xFF" "folder/"}) {
    std::string n = name;
    if (n.back() == '/') fs::create_directory(fs::path(root_) / n.substr(0, n.size() - 1));
    else put(n, "x");
  }
  // Not counted: a hidden folder, another extension, names too short to be one.
  fs::create_directory(fs::path(root_) / ".bad\xFF");
  put("bad\xFF.txt", "x");
  put("\xFF.csv", "x");
  put("\xFF\xFF.csv.", "x");
  auto w = walk(root_);
  ASSERT_TRUE(w);
  // The four are the two bad names with a data extension, the bad folder and the five-byte name.
  EXPECT_EQ(w->skipped_names, 4u);  // "\xFF.csv" is five bytes, so it counts too
  ASSERT_EQ(w->files.size(), 1u);
  EXPECT_EQ(w->files[0].rel, "ok.csv");
  EXPECT_TRUE(w->files[0].name_ok);
}

TEST_F(DataFilesTest, WalkStopsAtItsCaps) {
  for (int i = 0; i < 4; ++i) put("f" + std::to_string(i) + ".csv", "x");
  put("sub/g.csv", "x");
  put("notes.txt", "x");

  // The caps are given as entries, then files. With a files cap of 4 the root fills the list and
  // sub/g.csv finds it full. With an entries cap of 5 the sixth entry of the root ends the walk
  // before any of that folder's files are moved to the result; with 6 the root is finished first
  // and its four files remain.
  struct Case {
    const char* name;
    WalkCaps caps;
    std::vector<std::string> files;
    bool truncated;
  } cases[] = {
      {"room for all", {100, 5}, {"f0.csv", "f1.csv", "f2.csv", "f3.csv", "sub/g.csv"}, false},
      {"files cap met in the subfolder", {100, 4}, {"f0.csv", "f1.csv", "f2.csv", "f3.csv"}, true},
      {"files cap met in the root", {100, 3}, {"f0.csv", "f1.csv", "f2.csv"}, true},
      // Six entries in the root, one in sub: the seventh entry is the last one allowed.
      {"entries exactly enough", {7, 200}, {"f0.csv", "f1.csv", "f2.csv", "f3.csv", "sub/g.csv"}, false},
      {"entries cap stops inside the subfolder", {6, 200}, {"f0.csv", "f1.csv", "f2.csv", "f3.csv"}, true},
      {"entries cap in the root lists nothing of it", {5, 200}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = walk(root_, c.caps);
    ASSERT_TRUE(w);
    std::vector<std::string> got;
    for (const auto& f : w->files) got.push_back(f.rel);
    EXPECT_EQ(got, c.files);
    EXPECT_EQ(w->truncated, c.truncated);
  }
}

TEST_F(DataFilesTest, RootThatCannotBeListedEndsTheRequest) {
  const std::string missing = root_ + "/nope";
  auto r = files_with(missing, {}, beneath::open_read_nofollow, summarize);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -32003);
  EXPECT_EQ(r.error().message, "cannot list " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(json::Value(r.error().data), json::Value(json::Object{{"kind", "io_error"}, {"path", missing}}));
  // A regular file cannot serve as the root either, since the root is opened with O_DIRECTORY.
  put("plain.csv", "x");
  EXPECT_FALSE(files_with(root_ + "/plain.csv", {}, beneath::open_read_nofollow, summarize));
}

TEST_F(DataFilesTest, EmptyProject) {
  // A path that was asked for but is not listed adds one to "detail" and does not make the reply
  // partial.
  EXPECT_EQ(json::Value(run({"a.csv"})),
            json::Value(json::Object{{"files", json::Array{}},
                                     {"truncated", false},
                                     {"partial", false},
                                     {"skipped", json::Object{{"name", 0}, {"detail", 1}}}}));
}

TEST_F(DataFilesTest, SummaryMergedIntoTheFileObject) {
  const std::string bytes = csv();
  put("d/SPY.csv", bytes);
  put("other.csv", "x");
  auto reply = run({"d/SPY.csv"});
  auto f = file(reply, "d/SPY.csv");
  std::vector<std::string> keys;
  for (const auto& [k, v] : f) keys.push_back(k);
  // The order is checked too: path and size from the listing first, then the members of the
  // summary, then the fingerprint.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "bytes", "rows", "start", "end", "frequency", "symbols",
                                            "symbols_total", "quality", "fingerprint"}));
  auto expected = summarize(bytes, "d/SPY.csv");
  ASSERT_TRUE(expected);
  for (const auto& [k, v] : *expected) EXPECT_EQ(at(f, k), v) << k;
  EXPECT_EQ(at(f, "bytes"), json::Value(static_cast<unsigned long long>(bytes.size())));
  EXPECT_EQ(at(f, "fingerprint"), json::Value("sha256:" + sys::sha256_hex(bytes)));
  EXPECT_EQ(json::Value(file(reply, "other.csv")), json::Value(json::Object{{"path", "other.csv"}, {"bytes", 1}}));
  EXPECT_EQ(at(reply, "skipped"), json::Value(json::Object{{"name", 0}, {"detail", 0}}));
}

TEST_F(DataFilesTest, ReasonsForFilesNotRead) {
  put("good.csv", csv());
  put("notime.csv", "price,volume\n1,2\n");
  put("bad:name.csv", csv());
  put("twice.csv", csv());
  // Both names now lead to one file with two links. The request refuses twice.csv for that, while
  // twice2.csv gets no reason because it is not in the detail list.
  ASSERT_EQ(link((fs::path(root_) / "twice.csv").c_str(), (fs::path(root_) / "twice2.csv").c_str()), 0);
  put("notes.txt", csv());
  fs::create_symlink(fs::path(root_) / "good.csv", fs::path(root_) / "link.csv");

  // Eight paths are asked for and only good.csv is answered: three are refused with a reason and
  // four match nothing, which makes 7 under "detail". The count under "name" stays 0 because
  // bad:name.csv is valid UTF-8 and so is listed; that count is for names that are not.
  auto reply = run({"good.csv", "notime.csv", "bad:name.csv", "twice.csv", "notes.txt", "link.csv", "a/./good.csv",
                    "good.csv/"});
  EXPECT_EQ(reason(reply, "good.csv"), json::Value());
  EXPECT_EQ(reason(reply, "notime.csv"), json::Value("invalid"));
  EXPECT_EQ(reason(reply, "bad:name.csv"), json::Value("name"));
  EXPECT_EQ(reason(reply, "twice.csv"), json::Value("hard_link"));
  EXPECT_EQ(reason(reply, "twice2.csv"), json::Value());  // listed, not asked for
  // notes.txt, the link and the two spellings match no listed path.
  EXPECT_EQ(at(reply, "skipped"), json::Value(json::Object{{"name", 0}, {"detail", 7}}));
  EXPECT_EQ(at(reply, "partial"), json::Value(false));
}

TEST_F(DataFilesTest, ReasonsFromTheOpenOperation) {
  put("p.csv", csv());
  // Several errors share a word. Of the three I/O errors only ENOENT becomes "gone", for a file
  // that was listed and has since vanished; the one without an errno falls under "io" like EACCES.
  struct Case {
    beneath::OpenError error;
    const char* reason;
  } cases[] = {
      {beneath::OpenError::outside_root(), "name"},
      {beneath::OpenError::bad_name("bad"), "name"},
      {beneath::OpenError::engine_owned(), "name"},
      {beneath::OpenError::symlink(), "link"},
      {beneath::OpenError::hard_links(2), "hard_link"},
      {beneath::OpenError::not_file(), "not_regular"},
      {beneath::OpenError::io_error(beneath::SysError::from_errno(ENOENT)), "gone"},
      {beneath::OpenError::io_error(beneath::SysError::from_errno(EACCES)), "io"},
      {beneath::OpenError::io_error(beneath::SysError::custom(beneath::ErrorKind::Other, "odd")), "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    OpenFile refuse = [&](const std::string&, std::string_view) -> std::expected<beneath::Opened, beneath::OpenError> {
      return std::unexpected(c.error);
    };
    // Young, so the cache is never asked.
    age_of("p.csv", -3600s);
    auto reply = run({"p.csv"}, {}, refuse);
    EXPECT_EQ(reason(reply, "p.csv"), json::Value(c.reason));
    EXPECT_EQ(at(reply, "skipped"), json::Value(json::Object{{"name", 0}, {"detail", 1}}));
  }
}

TEST_F(DataFilesTest, ByteBudgets) {
  // Budgets scaled down: 256 bytes a file, 512 a request.
  const Budgets small{256, 512, 2s, {}};
  for (const char* rel : {"a.csv", "b.csv", "c.csv"}) put(rel, std::string(200, 'x'), -3600s);
  put("big1.csv", std::string(300, 'x'), -3600s);
  put("big2.csv", std::string(300, 'x'), -3600s);
  put("edge.csv", std::string(256, 'x'), -3600s);

  CountingSummary counted;
  // The first two files take 400 of the 512 bytes. The 112 left cannot hold the 200 of c.csv, so
  // it is refused without a call to summarize, and the reply is partial.
  auto reply = run({"a.csv", "b.csv", "c.csv"}, small, beneath::open_read_nofollow, counted.op());
  EXPECT_EQ(reason(reply, "a.csv"), json::Value());
  EXPECT_EQ(reason(reply, "b.csv"), json::Value());
  EXPECT_EQ(reason(reply, "c.csv"), json::Value("budget"));  // 112 bytes left
  EXPECT_EQ(at(reply, "partial"), json::Value(true));
  EXPECT_EQ(*counted.calls, 2);

  // The two files of 300 bytes exceed the 256 allowed for one file and are charged nothing: had
  // big1.csv used up 300 of the 512, the 212 left would not hold the 256 of edge.csv. Unlike
  // "budget", "too_big" leaves the reply whole.
  reply = run({"big1.csv", "big2.csv", "edge.csv"}, small, beneath::open_read_nofollow, counted.op());
  EXPECT_EQ(reason(reply, "big1.csv"), json::Value("too_big"));
  EXPECT_EQ(reason(reply, "big2.csv"), json::Value("too_big"));
  EXPECT_EQ(reason(reply, "edge.csv"), json::Value());  // the cap itself still fits
  EXPECT_EQ(at(reply, "partial"), json::Value(false));
  EXPECT_EQ(at(reply, "skipped"), json::Value(json::Object{{"name", 0}, {"detail", 2}}));
}

TEST_F(DataFilesTest, FileThatGrowsBetweenListingAndRead) {
  // The listing sees 5 bytes; by the time the file is opened it holds 40, and
  // the open operation reports `reported` as its size.
  auto growing = [this](std::uint64_t reported) {
    return OpenFile([this, reported](const std::string& root, std::string_view rel) {
      // The appending stream closes with this statement, so the file holds 5 + 35 = 40 bytes when
      // it is opened. Setting the size in the metadata afterwards makes the reported size differ
      // from what a read yields.
      std::ofstream(fs::path(root_) / rel, std::ios::binary | std::ios::app) << std::string(35, 'y');
      auto o = beneath::open_read_nofollow(root, rel);
      if (o) o->meta.size = reported;
      return o;
    });
  };
  // With caps of 10 and 100 the reported 5 bytes fit, and the read then runs past 10. With 10 and
  // 8 the request has less room than one file may take, so the word is "budget". In the last two
  // cases the reported 1000 is enough for a refusal, though the file holds only 40 bytes.
  struct Case {
    const char* name;
    Budgets budgets;
    std::uint64_t reported;
    const char* reason;
  } cases[] = {
      {"grew past the file cap while read", {10, 100, 2s, {}}, 5, "too_big"},
      {"grew past the request budget while read", {10, 8, 2s, {}}, 5, "budget"},
      {"grew within both", {100, 100, 2s, {}}, 5, nullptr},
      {"opened bigger than the file cap", {100, 500, 2s, {}}, 1000, "too_big"},
      {"opened bigger than the request budget", {5000, 500, 2s, {}}, 1000, "budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cuts the file back to 5 bytes, since the case before left it at 40, and dates it ahead so
    // that no case is answered from the cache.
    put("grow.csv", std::string(5, 'x'), -3600s);
    auto reply = run({"grow.csv"}, c.budgets, growing(c.reported), CountingSummary{}.op());
    EXPECT_EQ(reason(reply, "grow.csv"), c.reason ? json::Value(c.reason) : json::Value());
    if (!c.reason) {
      // The reply gives the 40 bytes read, not the 5 that were listed.
      EXPECT_EQ(at(file(reply, "grow.csv"), "bytes"), json::Value(40));
    }
  }
}

TEST_F(DataFilesTest, TimeBudgetCountsFromTheWalk) {
  put("old.csv", csv(), 3600s);
  put("young.csv", csv(), -3600s);
  put("young2.csv", csv(), -3600s);
  run({"old.csv"});  // now cached

  // A clock whose first reading starts the budget and later ones read `later`.
  auto clock = [](std::chrono::nanoseconds later) {
    auto calls = std::make_shared<int>(0);
    const auto t0 = std::chrono::steady_clock::time_point(1000s);
    return Clock([calls, t0, later] { return (*calls)++ == 0 ? t0 : t0 + later; });
  };
  // A reading exactly 2 s after the start already counts as spent, so neither young file is read.
  // The cached one needs no read and still comes with its summary.
  auto spent = run({"old.csv", "young.csv", "young2.csv"}, {}, beneath::open_read_nofollow, summarize, clock(2s));
  EXPECT_EQ(reason(spent, "old.csv"), json::Value());  // from the cache
  EXPECT_TRUE(file(spent, "old.csv").contains("fingerprint"));
  EXPECT_EQ(reason(spent, "young.csv"), json::Value("budget"));
  EXPECT_EQ(reason(spent, "young2.csv"), json::Value("budget"));
  EXPECT_EQ(at(spent, "partial"), json::Value(true));

  // One nanosecond short of the budget, the read still goes ahead.
  auto in_time = run({"young.csv"}, {}, beneath::open_read_nofollow, summarize, clock(2s - 1ns));
  EXPECT_EQ(reason(in_time, "young.csv"), json::Value());
  EXPECT_EQ(at(in_time, "partial"), json::Value(false));
}

TEST_F(DataFilesTest, SettledFilesComeFromTheCache) {
  put("old.csv", csv(4), 3600s);
  put("young.csv", csv(4), -3600s);
  auto opens = std::make_shared<std::map<std::string, int>>();
  OpenFile counting = [opens](const std::string& root, std::string_view rel) {
    ++(*opens)[std::string(rel)];
    return beneath::open_read_nofollow(root, rel);
  };
  // Both requests ask for the same files. The second opens only young.csv again, and its reply
  // must equal the first, so a cached answer looks the same as a fresh one.
  auto first = run({"old.csv", "young.csv"}, {}, counting);
  auto second = run({"old.csv", "young.csv"}, {}, counting);
  EXPECT_EQ((*opens)["old.csv"], 1);
  EXPECT_EQ((*opens)["young.csv"], 2);
  EXPECT_EQ(json::Value(first), json::Value(second));
  EXPECT_EQ(at(file(second, "old.csv"), "rows"), json::Value(4));

  // A changed file is read again and its new summary replaces the old one.
  put("old.csv", csv(6), 3600s);
  auto third = run({"old.csv"}, {}, counting);
  EXPECT_EQ((*opens)["old.csv"], 2);
  EXPECT_EQ(at(file(third, "old.csv"), "rows"), json::Value(6));
  // A cache hit is answered even with no byte budget left.
  auto hit = run({"old.csv"}, {1 << 20, 0, 2s, {}}, counting);
  EXPECT_EQ(reason(hit, "old.csv"), json::Value());
  EXPECT_EQ((*opens)["old.csv"], 2);
  EXPECT_EQ(at(file(hit, "old.csv"), "rows"), json::Value(6));

  // Fewer bytes than the opened file's size means it changed while read: the
  // summary is answered but never stored. (The open hands over the bytes of a
  // shorter file under the metadata of the asked one.)
  put("shrunk.csv", csv(5), 3600s);
  put("short.csv", csv(3), 3600s);
  OpenFile shrinking = [opens](const std::string& root, std::string_view rel) {
    ++(*opens)[std::string(rel)];
    // Only the open file is exchanged. The metadata still gives the 76 bytes of shrunk.csv, a
    // header of 11 and five rows of 13, while reading yields the 50 bytes of short.csv.
    auto o = beneath::open_read_nofollow(root, rel);
    auto other = beneath::open_read_nofollow(root, "short.csv");
    if (o && other) o->file = std::move(other->file);
    return o;
  };
  EXPECT_EQ(at(file(run({"shrunk.csv"}, {}, shrinking), "shrunk.csv"), "rows"), json::Value(3));
  EXPECT_EQ(at(file(run({"shrunk.csv"}, {}, shrinking), "shrunk.csv"), "rows"), json::Value(3));
  // Two opens show that nothing was stored: a stored summary would have answered the second
  // request and left the count at 1.
  EXPECT_EQ((*opens)["shrunk.csv"], 2);
}

TEST_F(DataFilesTest, FailedSummariesAreNotCached) {
  // Dated an hour back, so its age does not keep it out of the cache; the second call to summarize
  // is then due to the failure alone.
  put("notime.csv", "price,volume\n1,2\n", 3600s);
  CountingSummary counted;
  Summarize failing = [calls = counted.calls](std::string_view, std::string_view) -> std::expected<json::Object, std::string> {
    ++*calls;
    return std::unexpected(std::string("no time column"));
  };
  EXPECT_EQ(reason(run({"notime.csv"}, {}, beneath::open_read_nofollow, failing), "notime.csv"), json::Value("invalid"));
  EXPECT_EQ(reason(run({"notime.csv"}, {}, beneath::open_read_nofollow, failing), "notime.csv"), json::Value("invalid"));
  EXPECT_EQ(*counted.calls, 2);
}

}  // namespace
}  // namespace qv::data_files
