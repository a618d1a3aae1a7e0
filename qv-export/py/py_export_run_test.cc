// Generated Python scripts run under the runtime's python on a bars CSV; their
// positions must equal the reference runtime's bar for bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv-export/py/py_export.h"
#include "qv-json/pyjson_writer.h"
#include "qv-strategy/reader.h"
#include "qv-strategy/runtime/evaluate.h"

namespace qv::exporter::py {
namespace {

namespace fs = std::filesystem;

// A seeded random walk per symbol on weekdays from 2021-01-04, with a flat
// stretch so that ties and zero variances are met too.
runtime::Bars make_bars(std::size_t days) {
  runtime::Bars bars;
  // The fixed start value makes every run draw the same prices, so a failure can be repeated.
  std::uint64_t state = 42;
  auto next = [&] {
    // The multiplication is meant to wrap: unsigned 64-bit overflow is defined in C++ as
    // arithmetic modulo 2^64.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 53 bits and divides by 2^53, which a double holds exactly, so the result lies
    // in [0, 1).
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  // day counts calendar days while the condition counts the dates kept, so weekends do not shorten
  // the series.
  for (std::int64_t day = 0; bars.dates.size() < days; ++day) {
    std::int64_t z = 18631 + day;  // 2021-01-04, a Monday
    // Day 0 is 1970-01-01, a Thursday, so (z + 4) % 7 is 0 on Sunday and 6 on Saturday. For 18631
    // it is 18635 % 7 = 1, a Monday.
    if ((z + 4) % 7 == 6 || (z + 4) % 7 == 0) continue;
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths follow one formula.
    z += 719468;
    std::int64_t era = z / 146097, doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    // For the first date z is 738099, which gives era 5, doe 7614, yoe 20, doy 309 and mp 10; then
    // d = 309 - 306 + 1 = 4, m = 1 and y = 20 + 2000 + 1 = 2021. January and February belong to
    // the March year before, hence the added 1.
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    char buf[64];
    // Zero padding matters because the allocation scripts cut the year, month and day out at fixed
    // positions.
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    bars.dates.push_back(buf);
  }
  // The symbols share one random state, so changing their order or number changes the prices of
  // those drawn afterwards.
  for (const char* sym : {"SPY", "QQQ", "TLT", "GLD"}) {
    runtime::SymbolBars& b = bars.symbols[sym];
    double px = 100.0;
    for (std::size_t t = 0; t < days; ++t) {
      // TLT keeps its close from bar 39 through bar 60. Elsewhere a step lies between -1.96% and
      // just under +2.04%, so the price stays above 0, as the scripts require of closes.
      if (t < 40 || t > 60 || std::string(sym) != "TLT") px *= 1.0 + (next() - 0.49) * 0.04;
      b.close.push_back(px);
      // High and low stay within 1% of the close and on their own side of it. They keep moving
      // during the flat stretch, so the true range there is not zero.
      b.high.push_back(px * (1.0 + next() * 0.01));
      b.low.push_back(px * (1.0 - next() * 0.01));
    }
  }
  return bars;
}

std::string bars_csv(const runtime::Bars& bars) {
  // The spaces and mixed case in this header match only because load_bars strips and lowercases
  // the names. Prices are written with py_float_repr so that the script computes on the same
  // doubles as the reference.
  std::string out = "Date, Symbol ,High,Low,CLOSE\n";
  for (const auto& [sym, b] : bars.symbols)
    for (std::size_t t = 0; t < bars.dates.size(); ++t)
      out += bars.dates[t] + "," + sym + "," + pyjson::py_float_repr(b.high[t]) + "," + pyjson::py_float_repr(b.low[t]) +
             "," + pyjson::py_float_repr(b.close[t]) + "\n";
  return out;
}

// Gives each test its own bars and scratch directory. Calls to run overwrite the same script,
// output and error files, so results must be taken before the next call.
class PyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("qv-py-export-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    bars_ = make_bars(260);
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // script reads it.
    std::ofstream(dir_ / "bars.csv") << bars_csv(bars_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The script's output CSV and its exit status.
  std::pair<std::string, int> run(const std::string& script, const std::string& csv = "bars.csv") {
    std::ofstream(dir_ / "s.py") << script;
    // Errors go to their own file, so a message cannot end up among the CSV rows; -B keeps Python
    // from writing bytecode files.
    std::string cmd = std::string(QV_RUNTIME_PYTHON) + " -B " + (dir_ / "s.py").string() + " " + (dir_ / csv).string() +
                      " > " + (dir_ / "out.csv").string() + " 2> " + (dir_ / "err.txt").string();
    int status = std::system(cmd.c_str());
    std::ifstream out(dir_ / "out.csv"), err(dir_ / "err.txt");
    std::stringstream o, e;
    o << out.rdbuf();
    e << err.rdbuf();
    last_error_ = e.str();
    // std::system returns a wait status, from which WEXITSTATUS takes the script's own exit code.
    return {o.str(), WEXITSTATUS(status)};
  }

  // Feeds the same bars to the script and to the in-process reference, then compares the output
  // cell by cell. A failed ASSERT leaves only this function, so a caller looping over fixtures
  // goes on to the next one.
  void expect_same_positions(std::string_view ir_text) {
    auto s = ir::from_json(ir_text);
    ASSERT_TRUE(s) << s.error().text();
    auto script = export_python(*s);
    ASSERT_TRUE(script) << script.error().text();
    auto want = runtime::evaluate(*s, bars_);
    ASSERT_TRUE(want) << want.error();
    auto [csv, status] = run(*script);
    ASSERT_EQ(status, 0) << last_error_;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    std::string header = "date";
    // The expected header follows the order of the reference result, so the check covers the order
    // of the columns as well as their names.
    for (const auto& [tk, series] : *want) header += "," + tk;
    ASSERT_EQ(line, header);
    // Counts changes of position over all tickers. Two outputs that stay at zero would agree
    // without proving anything, so at least one change is required.
    std::size_t moved = 0;
    for (std::size_t t = 0; t < bars_.dates.size(); ++t) {
      ASSERT_TRUE(std::getline(in, line)) << "row " << t;
      std::istringstream row(line);
      std::string cell;
      std::getline(row, cell, ',');
      ASSERT_EQ(cell, bars_.dates[t]);
      for (const auto& [tk, series] : *want) {
        std::getline(row, cell, ',');
        // Compares the printed text with no tolerance, so a difference in the last digit fails:
        // 0.30000000000000004 is not 0.3.
        ASSERT_EQ(cell, pyjson::py_float_repr(series[t])) << tk << " at bar " << t << " (" << bars_.dates[t] << ")";
        if (t > 0 && series[t] != series[t - 1]) ++moved;
      }
    }
    // One more successful read would mean the script printed more rows than there are dates.
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_GT(moved, 0u) << "the fixture never changes a position, so it shows nothing";
  }

  fs::path dir_;
  runtime::Bars bars_;
  std::string last_error_;
};

// Between them the fixtures use the three sizing kinds, both crosses and the six comparators. In
// the second, take_profit is the integer 2: a long exits at three times its entry, while a short
// would need a price at or below minus its entry and so never takes profit.
TEST_F(PyRun, RuleStrategies) {
  const std::string_view fixtures[] = {
      R"({"kind":"rule","name":"Cross","symbols":["SPY","QQQ"],"sizing":{"fraction":0.5},
          "long_entry":{"lhs":{"indicator":"sma","window":5},"op":"crosses_above","rhs":{"indicator":"sma","window":20}},
          "long_exit":{"lhs":{"indicator":"sma","window":5},"op":"crosses_below","rhs":{"indicator":"sma","window":20}}})",
      R"({"kind":"rule","name":"Mixed","symbols":["SPY","QQQ","TLT"],
          "sizing":{"kind":"inverse_vol","target_vol":0.15,"window":10,"max_leverage":2},
          "stops":{"stop_loss":0.05,"take_profit":2,"trailing_stop":0.08},
          "long_entry":{"kind":"any","children":[
             {"lhs":{"indicator":"rsi","window":14},"op":"<","rhs":{"kind":"const","value":40}},
             {"kind":"all","children":[{"lhs":{"indicator":"bbz","window":10},"op":"<=","rhs":{"kind":"const","value":-1}},
                {"kind":"not","child":{"lhs":{"indicator":"macd_hist","params":{"fast":5,"slow":13,"signal":4}},"op":">","rhs":{"kind":"const","value":0}}}]}]},
          "long_exit":{"lhs":{"indicator":"price"},"op":">=","rhs":{"indicator":"highest","window":15,"offset":1}},
          "short_entry":{"lhs":{"indicator":"cum_return","window":10,"ticker":"TLT"},"op":">","rhs":{"indicator":"ma_returns","window":5,"ticker":"TLT"}},
          "short_exit":{"kind":"any","children":[
             {"lhs":{"indicator":"max_drawdown","window":10},"op":">","rhs":{"kind":"const","value":0.05}},
             {"lhs":{"indicator":"atr","window":7},"op":"<","rhs":{"indicator":"std_price","window":7}},
             {"lhs":{"indicator":"ema","window":9},"op":"==","rhs":{"indicator":"lowest","window":3}},
             {"lhs":{"indicator":"macd"},"op":"!=","rhs":{"indicator":"macd_signal"}},
             {"lhs":{"indicator":"std_return","window":4},"op":"crosses_above","rhs":{"kind":"const","value":0.02}}]}})",
      R"({"kind":"rule","name":"Equal","symbols":["TLT","SPY"],"sizing":{"kind":"equal_weight"},
          "short_entry":{"lhs":{"indicator":"rsi","window":3,"offset":2},"op":">","rhs":{"kind":"const","value":60}},
          "short_exit":{"lhs":{"indicator":"rsi","window":3},"op":"<","rhs":{"kind":"const","value":45}}})",
  };
  for (auto f : fixtures) {
    SCOPED_TRACE(f);
    expect_same_positions(f);
  }
}

// The first and third trees have an if without else, so a false condition empties the root and the
// cash ticker gets everything. In the first this already happens on the early bars, where the
// 20-bar average is still missing and the comparison is false.
TEST_F(PyRun, AllocationTrees) {
  const std::string_view fixtures[] = {
      R"({"kind":"allocation","name":"Switch","rebalance":"weekly","cash_ticker":"TLT","root":{"kind":"if",
          "condition":{"lhs":{"indicator":"sma","window":5,"ticker":"SPY"},"op":">","rhs":{"indicator":"sma","window":20,"ticker":"SPY"}},
          "then":{"kind":"weight-inverse-vol","window":10,"children":[{"kind":"asset","ticker":"SPY"},{"kind":"asset","ticker":"QQQ"}]}}})",
      R"({"kind":"allocation","name":"Rank","rebalance":5,"cash_ticker":"GLD","root":{"kind":"weight-specified","children":[
          {"weight":2,"node":{"kind":"filter","select":"top","count":1,"by":{"indicator":"cum_return","window":20},
             "children":[{"kind":"asset","ticker":"SPY"},{"kind":"asset","ticker":"QQQ"},{"kind":"asset","ticker":"TLT"}]}},
          {"weight":1,"node":{"kind":"group","name":"g","children":[
             {"kind":"weight-vol","window":15,"children":[{"kind":"group","children":[{"kind":"asset","ticker":"QQQ"}]},{"kind":"asset","ticker":"TLT"}]},
             {"kind":"filter","select":"bottom","count":2,"score":[
                {"indicator":"rsi","window":10,"normalize":"zscore"},{"indicator":"std_return","window":10,"weight":-0.5,"normalize":"rank"},
                {"indicator":"price","ticker":"SPY","normalize":"raw","weight":0.1,"offset":1}],
              "children":[{"kind":"asset","ticker":"SPY"},{"kind":"asset","ticker":"QQQ"},{"kind":"asset","ticker":"TLT"}]}]}}]}})",
      R"({"kind":"allocation","name":"Monthly","cash_ticker":"SPY","root":{"kind":"if",
          "condition":{"lhs":{"indicator":"rsi","window":14,"ticker":"QQQ"},"op":">","rhs":{"kind":"const","value":50}},
          "then":{"kind":"asset","ticker":"QQQ"}}})",
  };
  for (auto f : fixtures) {
    SCOPED_TRACE(f);
    expect_same_positions(f);
  }
}

// The rule trades SPY but reads IEF, so the script needs bars for both. Each case stops at a
// different check and must leave exactly one message.
TEST_F(PyRun, ScriptsRefuseBadInputClearly) {
  auto s = ir::from_json(R"({"kind":"rule","name":"n","symbols":["SPY"],"long_entry":{"lhs":{"indicator":"price","ticker":"IEF"},"op":">","rhs":{"kind":"const","value":1}}})");
  ASSERT_TRUE(s);
  auto script = export_python(*s);
  ASSERT_TRUE(script);
  std::ofstream(dir_ / "bad.csv") << "date,symbol,close\n2021-01-04,SPY,1.0\n2021-01-05,SPY,0\n";
  // Both symbols share their only date, so the file loads and the zero close of IEF is what stops
  // the script. With no high or low column, the loader reads those from close.
  std::ofstream(dir_ / "gld.csv") << "date,symbol,close\n2021-01-04,SPY,1.0\n2021-01-04,IEF,0\n";
  std::ofstream(dir_ / "nocol.csv") << "date,ticker,close\n";
  // Each symbol has one row but on different dates, so load_bars refuses the file before main
  // looks at any ticker.
  std::ofstream(dir_ / "ragged.csv") << "date,symbol,close\n2021-01-04,SPY,1.0\n2021-01-05,IEF,1.0\n";
  std::ofstream(dir_ / "word.csv") << "date,symbol,close\n2021-01-04,SPY,one\n";
  const std::pair<const char*, const char*> cases[] = {
      {"bars.csv", "no bars for ticker IEF"},
      {"gld.csv", "ticker IEF bar 0 (2021-01-04): close must be a finite number > 0"},
      {"nocol.csv", "missing column: symbol"},
      {"ragged.csv", "symbol IEF is not aligned to the first symbol's dates"},
      {"word.csv", "line 2: close is not a number"},
  };
  for (auto [csv, message] : cases) {
    auto [out, status] = run(*script, csv);
    EXPECT_EQ(status, 1) << csv;
    // sys.exit with a string prints it to standard error with a newline and ends with status 1,
    // hence the added newline.
    EXPECT_EQ(last_error_, std::string(message) + "\n") << csv;
  }
}

}  // namespace
}  // namespace qv::exporter::py
