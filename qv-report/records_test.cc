/*
 * Pins the saved text of reports, flags and engine panic records byte for byte, and shows which
 * altered texts the readers refuse. The record tests build one good record, write it with
 * to_bytes, then swap a single piece of that text and hand it to from_bytes, so a refusal can be
 * traced to the swap. The remaining tests fix the edges of the day, id, panic path and word
 * helpers that those records rest on. The tests share the constant kAt and keep everything in
 * memory, so they can run in any order.
 */
#include "qv-report/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qv-report/day.h"
#include "qv-report/words.h"

namespace qv::report {
namespace {

// Exactly midnight UTC, so one millisecond less already belongs to the day before; the day test
// below relies on that.
constexpr std::int64_t kAt = 1767225600000;  // 2026-01-01T00:00:00Z

// Sets the words a valid report needs and leaves the optional members unset, so they are written
// as null and a test can swap one null for a value.
PendingRecord engine_exited() {
  PendingRecord r;
  r.at = kAt;
  r.report.day = Day::of_millis(kAt);
  r.report.source = "tool_error";
  r.report.kind = "engine_exited";
  r.report.sandbox = "off";
  r.report.client = "codex";
  r.report.repeat_24h = "1";
  r.report.uptime = "<1m";
  return r;
}

TEST(Records, ReportBytesAreExactAndRoundTrip) {
  const std::string bytes = engine_exited().to_bytes();
  // Member order and the explicit nulls are part of the saved form: adding, moving or dropping a
  // member in the writer breaks this text.
  EXPECT_EQ(bytes,
            R"({"at":1767225600000,"report":{"day":"2026-01-01","source":"tool_error","tool":null,)"
            R"("kind":"engine_exited","code":null,"exit_class":null,"exit_code":null,"reason":null,)"
            R"("process_type":null,"error_class":null,"panic_file":null,"panic_line":null,"sandbox":"off",)"
            R"("headless":false,"client":"codex","agent_called":false,"outcome":null,"repeat_24h":"1",)"
            R"("session_calls":null,"uptime":"<1m"}})");
  auto back = PendingRecord::from_bytes(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to_bytes(), bytes);
  // Works on a const record and returns a changed copy, so `back` itself keeps its null outcome.
  EXPECT_EQ(back->with_agent_call("gave_up").report.outcome, "gave_up");
}

TEST(Records, ReadersRefuseBrokenRules) {
  const std::string good = engine_exited().to_bytes();
  // Changes the first match only, in a fresh copy of `good`. The searched text must occur:
  // otherwise find gives npos and std::string::replace throws.
  auto replace = [&](std::string from, std::string to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Cuts out the inner report object. The text ends in two closing braces, and the extra -1 leaves
  // off the outer one, so the piece can be set into other wrappers.
  const std::string inner = good.substr(good.find("{\"day\""), good.size() - good.find("{\"day\"") - 1);
  struct Case {
    std::string name, bytes;
    bool valid;
  };
  // Each row differs from the good text in one respect. The size limit is inclusive: trailing
  // spaces up to 2048 bytes still parse, one more does not. The two outer members may come in
  // either order or as a two-element array, but an extra or repeated member is refused. An
  // optional member may be missing altogether, which reads like null.
  const Case cases[] = {
      {"as written", good, true},
      {"padded to 2048", good + std::string(2048 - good.size(), ' '), true},
      {"padded to 2049", good + std::string(2049 - good.size(), ' '), false},
      {"report before at", R"({"report":)" + inner + R"(,"at":1767225600000})", true},
      {"array form", "[1767225600000," + inner + "]", true},
      {"third member", replace(R"({"at":1767225600000,)", R"({"at":1767225600000,"extra":1,)"), false},
      {"repeated at", replace(R"({"at":1767225600000,)", R"({"at":1767225600000,"at":1767225600000,)"), false},
      {"day before at's day", replace("2026-01-01", "2025-12-31"), false},
      {"at before 2020", replace(R"("at":1767225600000)", R"("at":1577836799999)"), false},
      {"code 0", replace(R"("code":null)", R"("code":0)"), true},
      {"listed code", replace(R"("code":null)", R"("code":-32056)"), true},
      {"unknown code", replace(R"("code":null)", R"("code":-32057)"), false},
      {"exit code 137", replace(R"("exit_code":null)", R"("exit_code":137)"), true},
      {"exit code 3", replace(R"("exit_code":null)", R"("exit_code":3)"), false},
      {"unknown word", replace(R"("client":"codex")", R"("client":"vim")"), false},
      {"missing required", replace(R"("uptime":"<1m")", R"("x":1)"), false},
      {"optional left out", replace(R"("tool":null,)", ""), true},
      {"panic file other", replace(R"("panic_file":null)", R"("panic_file":"other")"), true},
      {"panic file of this build", replace(R"("panic_file":null)", R"("panic_file":"qv-report/records.cc")"), true},
      {"panic file elsewhere", replace(R"("panic_file":null)", R"("panic_file":"src/main.rs")"), false},
      {"panic line 0", replace(R"("panic_line":null)", R"("panic_line":0)"), false},
      {"not json", "{", false},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the row's name tells which
  // rule failed.
  for (const auto& c : cases) EXPECT_EQ(PendingRecord::from_bytes(c.bytes).has_value(), c.valid) << c.name;
}

TEST(Records, NoteRules) {
  PendingNote n;
  n.at = kAt;
  n.note.day = Day::of_millis(kAt);
  n.note.feedback = "missing_data";
  n.note.market = "crypto";
  n.note.sandbox = "off";
  n.note.client = "other";
  n.note.repeat_24h = "1";
  n.note.uptime = "1h+";
  const std::string good = n.to_bytes();
  EXPECT_EQ(good,
            R"({"at":1767225600000,"note":{"day":"2026-01-01","source":"agent_feedback","tool":null,)"
            R"("feedback":"missing_data","market":"crypto","impact":null,"sandbox":"off","headless":false,)"
            R"("client":"other","repeat_24h":"1","uptime":"1h+"}})");
  auto replace = [&](std::string from, std::string to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  EXPECT_TRUE(PendingNote::from_bytes(good));
  // A "missing_data" flag has to name its market, so null is refused here although impact may stay
  // null.
  EXPECT_FALSE(PendingNote::from_bytes(replace(R"("market":"crypto")", R"("market":null)")));
  EXPECT_FALSE(PendingNote::from_bytes(replace(R"("feedback":"missing_data")", R"("feedback":"idea")")));
  // The general concern is saved as a null tool; the word "general" is not accepted in its place.
  EXPECT_FALSE(PendingNote::from_bytes(replace(R"("tool":null)", R"("tool":"general")")));
  EXPECT_TRUE(PendingNote::from_bytes(replace(R"("tool":null)", R"("tool":"lab_scan")")));
  EXPECT_FALSE(PendingNote::from_bytes(replace(R"("tool":null)", R"("tool":"lab_feedback")")));
}

TEST(Records, DaysAndIds) {
  // Covers the leap year rule (2000 has a 29 February, 2100 has none), the lower bound at
  // 1970-01-01, month lengths, and the strict shape with two-digit fields and dashes.
  const std::pair<const char*, bool> days[] = {
      {"1970-01-01", true}, {"2024-02-29", true}, {"2023-02-29", false}, {"1900-01-01", false},
      {"1969-12-31", false}, {"2026-13-01", false}, {"2026-1-01", false}, {"2026/01/01", false},
      {"2000-02-29", true}, {"2100-02-29", false}, {"2026-04-31", false}};
  for (auto [text, ok] : days) {
    auto d = Day::parse(text);
    EXPECT_EQ(d.has_value(), ok) << text;
    if (d) {
      EXPECT_EQ(d->to_string(), text);
    }
  }
  EXPECT_EQ(Day::of_millis(kAt - 1).to_string(), "2025-12-31");
  EXPECT_EQ(Day::parse("2026-01-01")->days, days_from_civil(2026, 1, 1));

  EXPECT_TRUE(Hex32::parse("0123456789abcdef0123456789abcdef"));
  // An id is exactly 32 lowercase hex digits: 31, 33 or a capital letter are each refused.
  EXPECT_FALSE(Hex32::parse("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(Hex32::parse("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(Hex32::parse("0123456789ABCDEF0123456789abcdef"));
  auto id = Hex32::random();
  ASSERT_TRUE(id);
  EXPECT_EQ(Hex32::parse(id->to_hex()), id);
  EXPECT_TRUE(is_id_file_name(file_name(*id)));
}

TEST(Records, PanicPlacesAndTheEngineRecord) {
  auto table = panic_file::table();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_EQ(panic_file::of("qv-report/records_test.cc"), "qv-report/records_test.cc");
  // Backslashes are taken as slashes, and the result is the table's own spelling, so a path gives
  // the same record whichever separator it was built with.
  EXPECT_EQ(panic_file::of("qv-report\\records_test.cc"), "qv-report/records_test.cc");
  EXPECT_EQ(panic_file::of("/usr/include/c++/12/bits/stl_vector.h"), std::nullopt);

  EXPECT_EQ(engine_panic_bytes(panic_file::of("qv-report/day.cc"), 12, kAt),
            R"({"panic_file":"qv-report/day.cc","panic_line":12,"at":1767225600000})");
  // Without a known file the line number is dropped too: 12 goes in, null comes out.
  EXPECT_EQ(engine_panic_bytes(std::nullopt, 12, kAt), R"({"panic_file":"other","panic_line":null,"at":1767225600000})");
  // Both numbers are out of range: 100000 is above the largest line, 99999, and becomes null,
  // while a negative time is raised to 0.
  EXPECT_EQ(engine_panic_bytes(panic_file::of("qv-report/day.cc"), 100000, -5),
            R"({"panic_file":"qv-report/day.cc","panic_line":null,"at":0})");
}

TEST(Words, BucketsClientsAndKinds) {
  // The values sit on bucket edges, where an off-by-one would show: 5 is the last of "2-5" and 6
  // the first of "6-20". A count of 0 shares the lowest bucket.
  EXPECT_EQ(repeat_24h_of(0), "1");
  EXPECT_EQ(repeat_24h_of(5), "2-5");
  EXPECT_EQ(repeat_24h_of(6), "6-20");
  EXPECT_EQ(repeat_24h_of(21), "21+");
  EXPECT_EQ(session_calls_of(10), "2-10");
  EXPECT_EQ(session_calls_of(51), "51+");
  EXPECT_EQ(uptime_of(59), "<1m");
  EXPECT_EQ(uptime_of(600), "10-60m");
  EXPECT_EQ(uptime_of(3600), "1h+");
  // Matching ignores case and finds the word inside a longer name; an empty name falls to "other".
  EXPECT_EQ(client_from_name("My CLAUDE app"), "claude-code");
  EXPECT_EQ(client_from_name("codex-cursor"), "codex");
  EXPECT_EQ(client_from_name(""), "other");
  EXPECT_EQ(kind_of("made_up"), "other");
  EXPECT_EQ(kind_of("busy"), "busy");
  json::Value busy = json::Object{{"journal", "busy"}};
  // The word alone is not enough: the flag is set from the error's data, and null data is allowed
  // and leaves it false.
  EXPECT_TRUE(Kind::parse("trial_count_unverified", &busy).journal_busy);
  EXPECT_FALSE(Kind::parse("trial_count_unverified", nullptr).journal_busy);
  // An unlisted code turns into 0, which the report reader accepts, while the unlisted number
  // itself would make the record not valid.
  EXPECT_EQ(rpc_code_of(-32057), 0);
  EXPECT_EQ(rpc_code_of(-32800), -32800);
  EXPECT_EQ(words::market.refuse("gold"), "not a known Market");
}

}  // namespace
}  // namespace qv::report
