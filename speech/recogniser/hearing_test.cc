/*
 * Checks how often hear asks the model, with which samples, and what it makes of the answers. A
 * scripted model gives its answers in order and keeps a copy of each block it hears, so a test can
 * compare the text, the number of hearings and the samples. The script must hold an answer for
 * every hearing, since each one takes the front of the queue.
 */
#include "speech/recogniser/hearing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace qv::speech {
namespace {

constexpr std::size_t kSecond = kModelSampleRate;

// A model that answers from a script and remembers what it heard.
struct ScriptedModel {
  using Answer = std::expected<std::string, std::string>;
  explicit ScriptedModel(std::vector<Answer> script = {}) : answers(script.begin(), script.end()) {}

  std::deque<Answer> answers;
  std::vector<std::vector<float>> heard;

  Transcriber transcriber() {
    // The function keeps a pointer to this model, so the model must stay in place for as long as
    // the function is used.
    return [this](std::span<const float> samples) {
      // Copied because the span may view a buffer that is gone once hear returns.
      heard.emplace_back(samples.begin(), samples.end());
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
};

std::vector<float> tone(std::size_t n) {
  std::vector<float> out(n);
  // The values stay within 0.3 of zero, and the first is exactly 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
  return out;
}

TEST(Hearing, APieceIsHeardOnceWithItsLead) {
  const auto queue = tone(2 * kSecond);
  ScriptedModel model({std::string("  Show me the card.\n")});
  const Piece piece{.begin = 0, .onset = 0, .end = queue.size(), .zeros = kLead};
  EXPECT_EQ(hear(model.transcriber(), queue, piece), "Show me the card.");
  ASSERT_EQ(model.heard.size(), 1u);
  EXPECT_EQ(model.heard[0].size(), kLead + queue.size());
  EXPECT_EQ(model.heard[0][kLead - 1], 0.0f);
  // The tone's own first sample is 0 and could not be told from the lead, so a later one is
  // compared.
  EXPECT_EQ(model.heard[0][kLead + 100], queue[100]);
}

TEST(Hearing, AnEmptyAnswerIsHeardAgainWithoutTheLead) {
  auto queue = std::vector<float>(kSecond / 4, 0.0f);
  const auto sound = tone(kSecond);
  queue.insert(queue.end(), sound.begin(), sound.end());
  ScriptedModel model({std::string(""), std::string("Backtest it.")});
  // The queue already holds 4000 quiet samples before the onset, so the zeros make up only the
  // rest of kLead.
  const Piece piece{.begin = 0, .onset = kSecond / 4, .end = queue.size(), .zeros = kLead - kSecond / 4};
  EXPECT_EQ(hear(model.transcriber(), queue, piece), "Backtest it.");
  ASSERT_EQ(model.heard.size(), 2u);
  // The second hearing starts at the onset, sample 4000, and so equals the tone alone.
  EXPECT_EQ(model.heard[1], sound);
}

TEST(Hearing, ALongSoundHeardAsNothingTwiceIsHeardInHalves) {
  auto queue = tone(2 * kSecond);
  // The queue is 32000 samples of tone, 3200 of quiet and 16000 of tone, 51200 in all.
  queue.insert(queue.end(), kSecond / 5, 0.0f);
  const auto second_half = tone(kSecond);
  queue.insert(queue.end(), second_half.begin(), second_half.end());
  // The first two answers of each row are empty, which leads to the halves. The " " in the second
  // row is trimmed to nothing, so no blank may stand before the other half's text.
  for (const auto& [answers, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"", "", "Open the project.", "Check the data."}, "Open the project. Check the data."},
           {{"", "", " ", "Check the data."}, "Check the data."},
           {{"", "", "", ""}, ""},
       }) {
    ScriptedModel model;
    for (const auto& a : answers) model.answers.emplace_back(a);
    const Piece piece{.begin = 0, .onset = 0, .end = queue.size(), .zeros = kLead};
    EXPECT_EQ(hear(model.transcriber(), queue, piece), expected);
    ASSERT_EQ(model.heard.size(), 4u);
    // 32000 + 1600 = 33600, the middle of the quiet that runs from 32000 to 35200.
    EXPECT_EQ(model.heard[2].size(), 2 * kSecond + kSecond / 10);  // split in the quiet
    // The halves add up to the whole queue: the split drops no samples and repeats none.
    EXPECT_EQ(model.heard[2].size() + model.heard[3].size(), queue.size());
  }
}

TEST(Hearing, AShortSoundIsNotSplitAndNothingIsHeardOfAnEmptyPiece) {
  const auto queue = tone(kSecond);
  ScriptedModel model({std::string(""), std::string("")});
  const Piece piece{.begin = 0, .onset = 0, .end = queue.size(), .zeros = kLead};
  EXPECT_EQ(hear(model.transcriber(), queue, piece), "");
  // 16000 samples are below the 32000 needed for a split, so the hearings stop at two.
  EXPECT_EQ(model.heard.size(), 2u);

  ScriptedModel idle;
  // begin equals end, so hear must return before it asks the model, whose script is empty.
  EXPECT_EQ(hear(idle.transcriber(), queue, Piece{.begin = 5, .onset = 5, .end = 5, .used = 5}), "");
  EXPECT_TRUE(idle.heard.empty());
}

TEST(Hearing, TheModelsErrorEndsTheHearing) {
  // Three seconds would be long enough to split, so a count of two shows that the error ended the
  // hearing, not the length.
  const auto queue = tone(3 * kSecond);
  ScriptedModel model({std::string(""), std::unexpected(std::string("The speech recogniser stopped."))});
  const Piece piece{.begin = 0, .onset = 0, .end = queue.size(), .zeros = kLead};
  EXPECT_EQ(hear(model.transcriber(), queue, piece), std::unexpected(std::string("The speech recogniser stopped.")));
  EXPECT_EQ(model.heard.size(), 2u);
}

}  // namespace
}  // namespace qv::speech
