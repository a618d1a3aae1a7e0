/*
 * Runs short JSON texts through the argument readers and compares the wording of refusals and the
 * values read. refusal checks the text that echoes the caller's names and values, and words checks
 * the message and fix beside it. Both answer "ok" for accepted input, so a wrongly accepted text
 * shows as a plain mismatch. The later tests cover escaping and cutting, complete records, and the
 * two field readers, which give null in place of an error.
 */
#include "quorvel-mcp/args/args.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"

namespace qv::mcp::tools {
namespace {

// The text has to be valid JSON, since the result is dereferenced unchecked. The optional is
// always filled; a call without arguments is std::nullopt, which Records passes to parse directly.
std::optional<json::Value> args(std::string_view text) { return *json::read(text); }

// The untrusted text of the reader's refusal, or "ok".
template <typename Args>
std::string refusal(std::string_view text) {
  auto read = parse<Args>(args(text));
  if (read) return "ok";
  // These hold for each refusal read through this helper. They are EXPECTs because ASSERT needs a
  // function returning void, and the text is still returned for comparison after a failure.
  EXPECT_EQ(read.error().kind, "invalid_params");
  EXPECT_TRUE(read.error().extra.empty());
  EXPECT_FALSE(read.error().next);
  return read.error().untrusted_text.value_or("");
}

// The message and fix of the reader's refusal.
template <typename Args>
std::pair<std::string, std::string> words(std::string_view text) {
  auto read = parse<Args>(args(text));
  if (read) return {"ok", ""};
  return {read.error().message, read.error().fix};
}

// The rows also fix which fault is named when there are several. {"x":1} lacks entry too, yet the
// unknown x is named; {"zeta":1,"file":7} begins with an unknown field, yet the wrong type of file
// is named. A mistyped member of costs is given by its path, costs.borrow_bps, while an unknown or
// repeated name inside it follows the prefix costs.
TEST(ArgumentReaders, Refusals) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {refusal<NoArgs>("{}"), "ok"},
      {refusal<NoArgs>("null"), "ok"},
      {refusal<NoArgs>(R"({"x":1})"), "unknown field `x`, there are no fields"},
      {refusal<NoArgs>("[]"), "invalid type: sequence, expected an object"},
      {refusal<ScanArgs>(R"({"path":"a.py"})"), "unknown field `path`, expected `file`"},
      {refusal<ScanArgs>("{}"), "missing field `file`"},
      {refusal<ScanArgs>(R"({"file":"a.py","file":"b.py"})"), "duplicate field `file`"},
      {refusal<ExportArgs>(R"({"run":"r","lang":"rust"})"), "unknown field `lang`, expected `run` or `language`"},
      {refusal<BacktestArgs>(R"({"zeta":1,"file":7})"), "`file`: invalid type: integer `7`, expected a string"},
      {refusal<BacktestArgs>(R"({"file":"s.py","data_path":"d.csv"})"), "missing field `entry`"},
      {refusal<BacktestArgs>(R"({"file":"s.py","entry":"f","data_path":"d","validate":null})"),
       "`validate`: invalid type: null, expected a boolean"},
      {refusal<BacktestArgs>(R"({"file":null,"entry":"f","data_path":"d"})"), "`file`: invalid type: null, expected a string"},
      {refusal<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":{"fee":1}})"),
       "`costs`: unknown field `fee`, expected one of `commission_bps`, `slippage_bps`, `borrow_bps`"},
      {refusal<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":{"borrow_bps":"12"}})"),
       "`costs.borrow_bps`: invalid type: string \"12\", expected f64"},
      {refusal<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":[1]})"),
       "`costs`: invalid type: sequence, expected an object"},
      {refusal<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","grid":[1]})"),
       "`grid`: invalid type: sequence, expected a map"},
      {refusal<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","note":1.5})"),
       "`note`: invalid type: floating point `1.5`, expected a string"},
      {refusal<BacktestArgs>(R"({"x":1})"),
       "unknown field `x`, expected one of `file`, `entry`, `data_path`, `params`, `grid`, `costs`, `note`, `idea`, "
       "`validate`"},
      {refusal<ShowArgs>(R"({"view":"Home"})"),
       "`view`: unknown variant `Home`, expected one of `home`, `results`, `validate`, `journal`"},
      {refusal<ShowArgs>(R"({"view":true})"), "`view`: invalid type: boolean `true`, expected string or map"},
      {refusal<ShowArgs>(R"({"run":"r"})"), "missing field `view`"},
      {refusal<RegisterArgs>(R"({"data_path":"d","title":"t"})"), "missing field `reason`"},
      {refusal<ConfirmArgs>(R"({"run":"r"})"), "missing field `idea`"},
      {refusal<ConfirmResultArgs>(R"({"idea":{}})"), "`idea`: invalid type: map, expected a string"},
      {refusal<OpenArgs>(R"({"data_path":"d"})"), "missing field `path`"},
      {refusal<DataArgs>(R"({"data_path":null})"), "`data_path`: invalid type: null, expected a string"},
      {refusal<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":{"slippage_bps":1,"slippage_bps":2}})"),
       "`costs`: duplicate field `slippage_bps`"},
      {refusal<ScanArgs>("5"), "invalid type: integer `5`, expected an object"},
      {refusal<DataArgs>(R"({"data_path":"d"})"), "ok"},
      {refusal<RunArgs>(R"({"run":"anything"})"), "ok"},
  };
  // The rows were parsed while the array was built, so this loop only compares. EXPECT_EQ carries
  // on after a mismatch, and one run shows each wrong row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Types are put in everyday words here: 5 is a number where the refusal text says integer `5`, and
// [1] is a list where it says sequence. A nested member goes by its dotted path. The wrong view
// value Home gets the list of choices without being repeated in the message.
TEST(ArgumentReaders, AMissingOrMistypedMemberIsNamedWithWhatItMustBe) {
  using Words = std::pair<std::string, std::string>;
  const Words schema{"The arguments do not match the tool's schema.", "Send only the fields the schema lists."};
  struct Case {
    Words got;
    Words want;
  } cases[] = {
      {words<BacktestArgs>(R"({"file":"s.py","data_path":"d.csv"})"),
       {"The argument entry is missing; the tool needs it.", "Add entry to the arguments: a string."}},
      {words<BacktestArgs>(R"({"file":"s.py","entry":5,"data_path":"d.csv"})"),
       {"The argument entry is a number; it must be a string.", "Send entry as a string."}},
      {words<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","grid":[1]})"),
       {"The argument grid is a list; it must be an object of parameter names and lists of values.",
        "Send grid as an object of parameter names and lists of values."}},
      {words<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","validate":"yes"})"),
       {"The argument validate is a string; it must be true or false.", "Send validate as true or false."}},
      {words<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":{"borrow_bps":"12"}})"),
       {"The argument costs.borrow_bps is a string; it must be a number.", "Send costs.borrow_bps as a number."}},
      {words<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":[1]})"),
       {"The argument costs is a list; it must be an object of the numbers commission_bps, slippage_bps and "
        "borrow_bps.",
        "Send costs as an object of the numbers commission_bps, slippage_bps and borrow_bps."}},
      {words<DataArgs>(R"({"data_path":null})"),
       {"The argument data_path is null; it must be a string.", "Send data_path as a string."}},
      {words<ShowArgs>(R"({"view":"Home"})"),
       {"The argument view must be one of home, results, validate, journal.",
        "Send view as one of home, results, validate, journal."}},
      {words<ScanArgs>(R"({"file":true})"),
       {"The argument file is a boolean; it must be a string.", "Send file as a string."}},
      {words<ConfirmArgs>(R"({"run":"r"})"),
       {"The argument idea is missing; the tool needs it.", "Add idea to the arguments: a string."}},
      // Faults that name no member of the schema keep the schema's words.
      {words<ScanArgs>(R"({"path":"a.py"})"), schema},
      {words<ScanArgs>(R"({"file":"a.py","file":"b.py"})"), schema},
      {words<BacktestArgs>(R"({"file":"s","entry":"f","data_path":"d","costs":{"fee":1}})"), schema},
      {words<ScanArgs>("5"), schema},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ArgumentReaders, UnknownNamesAreEscapedAndCut) {
  EXPECT_EQ(refusal<ScanArgs>("{\"a\\n\\u202eb\":1}"), "unknown field `a\\u{000a}\\u{202e}b`, expected `file`");
  const std::string long_name = std::string(3000, 'n');
  // The name alone is 3000 bytes, so the whole text has to be shortened. The limit of 2048
  // includes the closing three dots, since size() is taken on the finished text.
  const std::string text = refusal<ScanArgs>("{\"" + long_name + "\":1}");
  EXPECT_LE(text.size(), 2048u);
  EXPECT_TRUE(text.ends_with("..."));
}

TEST(ArgumentReaders, Records) {
  // Members come in an order unlike the schema's. Null for note, idea and borrow_bps reads as
  // absent, and the integer 2 becomes the double 2.0. grid holds the bare number 3 for n: the
  // reader wants a map but leaves its values as they are.
  auto backtest = parse<BacktestArgs>(
      args(R"({"validate":true,"params":{"n":[1]},"note":null,"idea":null,"file":"s.py","entry":"f",)"
           R"("data_path":"d.csv","costs":{"commission_bps":2,"slippage_bps":-1.5,"borrow_bps":null},)"
           R"("grid":{"n":3}})"));
  ASSERT_TRUE(backtest);
  EXPECT_EQ(backtest->file, "s.py");
  EXPECT_TRUE(backtest->validate);
  EXPECT_FALSE(backtest->note);
  EXPECT_FALSE(backtest->idea);
  ASSERT_TRUE(backtest->costs);
  EXPECT_EQ(backtest->costs->commission_bps, 2.0);
  EXPECT_EQ(backtest->costs->slippage_bps, -1.5);
  EXPECT_FALSE(backtest->costs->borrow_bps);
  EXPECT_EQ(backtest->grid->find("n")->as_int64(), 3);
  EXPECT_TRUE(backtest->params->find("n")->is_array());

  // Without validate the flag is false, and without costs the optional stays empty. The note of
  // 2500 characters is kept whole: the 2048 limit is for refusal text, not for values that are
  // read.
  auto plain = parse<BacktestArgs>(args(R"({"file":"s.py","entry":"f","data_path":"d.csv","note":")" +
                                        std::string(2500, 'n') + R"("})"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->validate);
  EXPECT_FALSE(plain->costs);
  EXPECT_EQ(plain->note->size(), 2500u);

  auto show = parse<ShowArgs>(args(R"({"view":"journal"})"));
  ASSERT_TRUE(show);
  EXPECT_EQ(show->view, View::journal);
  EXPECT_EQ(view_name(show->view), "journal");
  EXPECT_FALSE(show->run);

  // Null means absent for this data_path, whereas DataArgs refuses the same null in Refusals.
  auto open = parse<OpenArgs>(args(R"({"path":"/p","data_path":null})"));
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->data_path);
  // No arguments at all counts as an empty object: fine for NoArgs, a missing file for ScanArgs.
  EXPECT_TRUE(parse<NoArgs>(std::nullopt));
  EXPECT_EQ(parse<ScanArgs>(std::nullopt).error().untrusted_text, "missing field `file`");
}

TEST(FieldReaders, IdAndDate) {
  // An id is 32 characters long. short has 31, long has 33, and up has the right length but
  // capital letters, so each of them fails for one reason.
  const std::string id = "0123456789abcdef0123456789abcdef";
  const auto value = *json::read(R"({"id":")" + id + R"(","up":"0123456789ABCDEF0123456789ABCDEF",)"
                                 R"("short":"0123456789abcdef0123456789abcde","long":")" + id + R"(0","n":5,)"
                                 R"("d1":"2024-01-02T03:04:05.123+00:00","d2":"2024-01-02 03:04:05","d3":"",)"
                                 R"("d4":"2024/01/02","d5":"2024-01-02 Europe/Paris","d6":")" +
                                 std::string(41, '1') + R"(","d7":")" + std::string(40, '1') + R"("})");
  EXPECT_EQ(id_field(value, "id"), json::Value(id));
  // A wrong form, a wrong type and an absent name all give null, so a caller cannot tell them
  // apart.
  for (const char* name : {"up", "short", "long", "n", "missing"}) EXPECT_TRUE(id_field(value, name).is_null()) << name;
  // A value that is not an object gives null too, even when it is itself a well-formed id.
  EXPECT_TRUE(id_field(json::Value(id), "id").is_null());
  // Accepted text comes back unchanged. Only its form is tested, not whether it is a real date, as
  // the empty text and the run of forty 1s show; 40 characters pass and 41 do not.
  EXPECT_EQ(date_field(value, "d1"), json::Value("2024-01-02T03:04:05.123+00:00"));
  EXPECT_EQ(date_field(value, "d2"), json::Value("2024-01-02 03:04:05"));
  EXPECT_EQ(date_field(value, "d3"), json::Value(""));
  EXPECT_EQ(date_field(value, "d7"), json::Value(std::string(40, '1')));
  for (const char* name : {"d4", "d5", "d6", "n", "missing"}) EXPECT_TRUE(date_field(value, name).is_null()) << name;
}

}  // namespace
}  // namespace qv::mcp::tools
