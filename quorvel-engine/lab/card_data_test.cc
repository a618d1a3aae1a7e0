#include "quorvel-engine/lab/card_data.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::card {
namespace {

json::Value returns_of(std::size_t n, double r = 0.01) {
  json::Array values(n, json::Value(r)), dates;
  for (std::size_t i = 0; i < n; ++i) dates.push_back("d" + std::to_string(i));
  return json::Object{{"values", values}, {"dates", dates}};
}

ReportView empty_view() { return report_view(json::Object{}); }

TEST(Assemble, SamplesAtMost401PointsAndKeepsTheLast) {
  const std::pair<std::size_t, std::size_t> cases[] = {{2, 2}, {400, 400}, {401, 201}, {402, 202}, {50'000, 401}};
  for (auto [n, points] : cases) {
    json::Value card = assemble("id", empty_view(), std::nullopt, returns_of(n));
    const json::Value* equity = card.find("equity");
    ASSERT_TRUE(equity && equity->is_object()) << n;
    const json::Array& values = equity->find("values")->as_array();
    const json::Array& dates = equity->find("dates")->as_array();
    ASSERT_EQ(values.size(), points) << n;
    ASSERT_EQ(dates.size(), points) << n;
    EXPECT_EQ(dates.back(), json::Value("d" + std::to_string(n - 1))) << n;
    if (n == 401) {
      EXPECT_EQ(dates[1], json::Value("d2"));
    }
    if (n == 402) {
      EXPECT_EQ(dates[200], json::Value("d400"));
    }
  }
}

TEST(Assemble, CompoundsEveryReturnForTheEnds) {
  json::Value returns = json::Object{{"values", json::Array{0.1, -0.5, 0.2}}, {"dates", json::Array{"a"}}};
  json::Value card = assemble("id", empty_view(), std::nullopt, returns);
  const json::Value& e = *card.find("equity");
  EXPECT_EQ(*e.find("low"), json::Value(0.55));
  EXPECT_EQ(*e.find("high"), json::Value(1.1));
  EXPECT_EQ(*e.find("end"), json::Value(0.66));
  EXPECT_EQ(*e.find("values"), json::Value(json::Array{1.1, 0.55, 0.66}));
  EXPECT_EQ(*e.find("dates"), json::Value(json::Array{"a", nullptr, nullptr}));  // dates too short
  EXPECT_EQ(*card.find("foot"), json::Value(
      "Every number and the curve come from Quorvel's records of this run (the curve compounds its stored returns)."));
}

TEST(Assemble, NoCurveWithoutTwoNumbersAndANoteOnlyWhenUnreadable) {
  const std::string short_foot = "Every number comes from Quorvel's records of this run.";
  struct Case {
    std::string name;
    std::optional<json::Value> returns;
    json::Value no_curve;
  };
  const Case cases[] = {
      {"one return", returns_of(1), nullptr},
      {"a value that is not a number", json::Object{{"values", json::Array{0.1, "x"}}}, nullptr},
      {"unreadable", std::nullopt, "Quorvel could not read this run's returns, so the card has no growth curve."},
  };
  for (const auto& c : cases) {
    json::Value card = assemble("id", empty_view(), std::nullopt, c.returns);
    EXPECT_TRUE(card.find("equity")->is_null()) << c.name;
    EXPECT_EQ(*card.find("no_curve"), c.no_curve) << c.name;
    EXPECT_EQ(*card.find("foot"), json::Value(short_foot)) << c.name;
  }
}

TEST(Assemble, StatsAndParamsOnlyFromThisEnginesBacktest) {
  json::Value without = assemble("id", empty_view(), std::nullopt, std::nullopt);
  EXPECT_TRUE(without.find("stats")->is_null());
  EXPECT_TRUE(without.find("params")->is_null());

  Backtested b{{0.12, std::numeric_limits<double>::quiet_NaN(), -0.2, 7}, json::Object{{"window", 20}}};
  json::Value with = assemble("id", empty_view(), b, std::nullopt);
  EXPECT_EQ(*with.find("stats"),
            json::Value(json::Object{{"cagr", 0.12}, {"sharpe", nullptr}, {"max_drawdown", -0.2}, {"n_closed_trades", 7}}));
  EXPECT_EQ(*with.find("params"), json::Value(json::Object{{"window", 20}}));
}

TEST(CardParams, LeavesOutTheLabsOwnSettingsInAnyCase) {
  json::Value params = json::Object{{"_lab_commission_bps", 5}, {"_LaB_x", 1}, {"_lab", 2}, {"_la", 3}, {"w", 4}};
  EXPECT_EQ(json::Value(card_params(params)), json::Value(json::Object{{"_la", 3}, {"w", 4}}));
  EXPECT_TRUE(card_params(json::Value("not an object")).empty());
}

TEST(ReportView, NormalisesWhatThePageDraws) {
  json::Array checks;
  for (int i = 0; i < 105; ++i) checks.push_back(json::Object{{"name", "c"}, {"verdict", "pass"}, {"value", i}});
  checks[0] = json::Object{{"name", 5}, {"verdict", "skipped"}, {"value", "x"}, {"reason", "why"}};
  json::Value reply = json::Object{
      {"text", "t"},
      {"verdict", json::Object{{"label", "robust"}, {"fails", -1}, {"warns", 2}, {"checks", 3}}},
      {"report", json::Object{{"checks", checks}}},
      {"not_run", json::Array{json::Object{{"name", "Beats benchmark"}, {"reason", nullptr}}}},
      {"trials_counted", 12},
  };
  ReportView v = report_view(reply);
  EXPECT_EQ(json::Value(v.verdict),
            json::Value(json::Object{{"label", "Not validated"}, {"fails", 0}, {"warns", 2}, {"checks", 3}}));
  ASSERT_EQ(v.checks.size(), 100u);
  EXPECT_EQ(v.checks[0], json::Value(json::Object{{"name", nullptr}, {"verdict", "other"}, {"value", nullptr},
                                                  {"reason", "why"}}));
  EXPECT_EQ(v.not_run, (json::Array{json::Object{{"name", "Beats benchmark"}, {"reason", nullptr}}}));
  EXPECT_EQ(v.trials_counted, 12u);
  EXPECT_EQ(v.text, json::Value("t"));

  for (std::string_view label : {"Robust", "Not robust", "Not proven yet"})
    EXPECT_EQ(*report_view(json::Object{{"verdict", json::Object{{"label", label}}}}).verdict.find("label"),
              json::Value(label));
  EXPECT_TRUE(report_view(json::Object{{"text", 1}}).text.is_null());
}

}  // namespace
}  // namespace qv::card
