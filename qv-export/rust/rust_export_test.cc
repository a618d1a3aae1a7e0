// The Rust text for the cases the run tests do not reach: the constants'
// array types, the placeholders of unused arguments and a model without
// series.
#include "qv-export/rust/rust_export.h"

#include <gtest/gtest.h>

#include "qv-export/export.h"
#include "qv-strategy/reader.h"

namespace qv::exporter::rust {
namespace {

std::string rust(std::string_view text) {
  auto s = ir::from_json(text);
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  // A failed export is reported with its error text and gives an empty string, so the line checks
  // that follow fail too instead of dereferencing an absent value.
  auto code = export_code(*s, "rust");
  EXPECT_TRUE(code) << (code ? "" : code.error().text());
  return code ? *code : "";
}

// Each line is searched with a newline on both sides, so indentation and trailing comments must
// match exactly. The order of the lines is not checked.
void expect_lines(const std::string& code, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) EXPECT_NE(code.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
}

TEST(RustExport, RuleFrameAndRunRuleCall) {
  // TLT appears only inside the condition, which separates the data tickers from the traded ones.
  // The take-profit is written as the integer 2 to show that it is printed as a float.
  std::string code = rust(R"({"kind":"rule","name":"n","symbols":["SPY","QQQ"],"sizing":{"kind":"equal_weight"},
      "stops":{"take_profit":2},
      "long_entry":{"lhs":{"indicator":"sma","window":3,"ticker":"TLT"},"op":">","rhs":{"kind":"const","value":70}}})");
  // U stays 2 although three tickers are loaded. The missing stops become 0.0, and the sizing
  // fields that the input leaves out appear with their defaults, such as 252 periods per year. The
  // empty slice stands where a volatility series would go.
  expect_lines(code, {
                         "const UNIVERSE: [&str; 2] = [\"SPY\", \"QQQ\"];",
                         "const DATA_TICKERS: [&str; 3] = [\"SPY\", \"QQQ\", \"TLT\"];",
                         "const U: usize = 2;",
                         "    let s0 = ind_sma(&bars[\"TLT\"].close, 3);  // sma(3) of TLT",
                         "    let mut short_exit = vec![false; n as usize];",
                         "        long_entry[t as usize] = gt(at(&s0, t, 0), 70.0);  // long entry",
                         "    run_rule(&b.close, &long_entry, &long_exit, &short_entry, &short_exit, 1 /* equal_weight */, "
                         "1.0, 2, 0.1, 1.0, 252, &[],",
                         "             0.0, 2.0, 0.0)  // stop-loss, take-profit, trailing (0 = off)",
                     });
  // The declaration of short_entry is still printed, so the search is for an indexed assignment,
  // which must not exist without a short entry condition.
  EXPECT_EQ(code.find("short_entry[t as usize]"), std::string::npos);
  // Inverse volatility sizing needs a series of its own. It takes the name s0 and is passed to
  // run_rule in place of the empty slice. Having no ticker, it reads the current symbol through b.
  expect_lines(rust(R"({"kind":"rule","name":"n","symbols":["SPY"],"sizing":{"kind":"inverse_vol","window":5},
      "long_entry":{"lhs":{"indicator":"price"},"op":">","rhs":{"kind":"const","value":1}}})"),
               {"    let s0 = ind_std_return(&b.close, 5);  // std_return(5) of <symbol>",
                "    run_rule(&b.close, &long_entry, &long_exit, &short_entry, &short_exit, 2 /* inverse_vol */, 1.0, 1, "
                "0.1, 1.0, 252, &s0,"});
}

TEST(RustExport, AllocationModel) {
  // Equal weighting reads no series, so both the struct and its initialiser must be empty and
  // still be valid Rust. One search over the whole block also fixes the order of its lines and
  // shows that nothing stands between them.
  EXPECT_NE(rust(R"({"kind":"allocation","name":"n","root":{"kind":"weight-equal","children":[
      {"kind":"asset","ticker":"SPY"},{"kind":"asset","ticker":"TLT"}]}})")
                .find("struct Model {\n}\n\nimpl Model {\n    fn new(bars: &Bars) -> Model {\n        Model {\n        }\n    }\n"
                      "    // root: equal\n    fn n0(&self, t: i64) -> Vec<f64> { combine_equal(&[self.n1(t), self.n2(t)], U) }\n"),
            std::string::npos);
  // Two scores over two children give four series: s0 and s1 hold the rsi of SPY and TLT, s2 and
  // s3 their prices.
  std::string code = rust(R"({"kind":"allocation","name":"n","rebalance":"weekly","root":{"kind":"filter","select":"bottom","count":1,
      "score":[{"indicator":"rsi","window":4,"normalize":"zscore"},{"indicator":"price","weight":-0.5,"offset":1,"normalize":"rank"}],
      "children":[{"kind":"asset","ticker":"SPY"},{"kind":"asset","ticker":"TLT"}]}})");
  // Each row belongs to one child, so SPY reads s0 and s2 while TLT reads s1 and s3. The offset of
  // 1 applies to the price column alone, "bottom" becomes false, and a tree without a cash asset
  // prints -1.
  expect_lines(code, {
                         "    s0: Vec<f64>,  // rsi(4) of SPY",
                         "            s3: ind_price(&bars[\"TLT\"].close),",
                         "        filter_select(&[self.n1(t), self.n2(t)], &[vec![at(&self.s0, t, 0), at(&self.s2, t, 1)], "
                         "vec![at(&self.s1, t, 0), at(&self.s3, t, 1)]],",
                         "                      &[1.0, -0.5], &[\"zscore\", \"rank\"], false, 1, U)",
                         "    fn n1(&self, t: i64) -> Vec<f64> { let mut v = vec![0.0; U]; v[0] = 1.0; v }  // SPY",
                         "    let mode = \"weekly\";",
                         "    let cash: i64 = -1;",
                     });
}

}  // namespace
}  // namespace qv::exporter::rust
