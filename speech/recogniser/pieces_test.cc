#include "speech/recogniser/pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv::speech {
namespace {

constexpr std::size_t kSecond = kModelSampleRate;

// Audio made of stretches: a tone of some level for some samples, or quiet.
struct Audio {
  std::vector<float> samples;
  Audio& tone(std::size_t n, float level = 0.3f) {
    for (std::size_t i = 0; i < n; ++i) {
      samples.push_back(level * std::sin(0.07f * static_cast<float>(samples.size())));
    }
    return *this;
  }
  Audio& quiet(std::size_t n) {
    samples.insert(samples.end(), n, 0.0f);
    return *this;
  }
};

// The pieces with sound, asked for until the queue is used up.
std::vector<Piece> sounding_pieces(std::span<const float> samples) {
  std::vector<Piece> found;
  std::size_t at = 0;
  while (at < samples.size()) {
    Piece piece = next_piece(samples.subspan(at), true);
    EXPECT_GT(piece.used, 0u);
    if (piece.used == 0) break;
    if (!piece.empty()) found.push_back({piece.begin + at, piece.onset + at, piece.end + at, piece.zeros, piece.used});
    at += piece.used;
  }
  return found;
}

TEST(Pieces, AnUtteranceEndsAtAPauseWithItsLeadAndTrail) {
  const auto audio = Audio().quiet(2 * kSecond).tone(3 * kSecond).quiet(kSecond).tone(kSecond).quiet(kSecond / 5);
  const Piece first = next_piece(audio.samples, false);
  EXPECT_EQ(first.begin, 2 * kSecond - kLead);
  EXPECT_EQ(first.onset, 2 * kSecond);
  EXPECT_EQ(first.zeros, 0u);
  EXPECT_EQ(first.end, 5 * kSecond + kTrail);
  EXPECT_EQ(first.used, 5 * kSecond);  // the pause stays for the next lead

  const std::span<const float> rest = std::span<const float>(audio.samples).subspan(first.used);
  const Piece second = next_piece(rest, true);
  EXPECT_EQ(second.begin, kSecond - kLead);
  EXPECT_EQ(second.onset, kSecond);
  EXPECT_EQ(second.end, rest.size());  // less than a trail of quiet is left
  EXPECT_EQ(second.used, rest.size());
}

TEST(Pieces, SoundAtTheStartGetsItsLeadAsZeros) {
  const auto audio = Audio().quiet(kSecond / 10).tone(kSecond);
  const Piece piece = next_piece(audio.samples, true);
  EXPECT_EQ(piece.begin, 0u);
  EXPECT_EQ(piece.onset, kSecond / 10);
  EXPECT_EQ(piece.zeros, kLead - kSecond / 10);
  EXPECT_EQ(piece.end, audio.samples.size());
}

TEST(Pieces, PausesShorterThanAPauseStayInTheUtterance) {
  const auto audio = Audio().tone(kSecond).quiet(kPause - kSecond / 10).tone(kSecond).quiet(2 * kSecond);
  const Piece piece = next_piece(audio.samples, true);
  EXPECT_EQ(piece.onset, 0u);
  EXPECT_EQ(piece.end, 2 * kSecond + kPause - kSecond / 10 + kTrail);
}

TEST(Pieces, QuietHissAndClicksAreNotHeard) {
  const auto hiss = Audio().tone(3 * kSecond, 0.002f);  // under the floor
  const auto click = Audio().quiet(kSecond).tone(kSecond / 50).quiet(kSecond);
  for (const auto* audio : {&hiss, &click}) EXPECT_TRUE(sounding_pieces(audio->samples).empty());
  const auto words = Audio().quiet(kSecond).tone(kSecond / 50).quiet(kSecond).tone(kSecond / 10);
  const auto heard = sounding_pieces(words.samples);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].onset, 2 * kSecond + kSecond / 50);
  // While the audio goes on, a lead's worth of quiet is kept.
  const Piece waiting = next_piece(hiss.samples, false);
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(waiting.used, hiss.samples.size() - kLead);
  EXPECT_EQ(next_piece({}, true).used, 0u);
}

TEST(Pieces, AStretchThatMayGoOnWaitsForMoreAudio) {
  const auto audio = Audio().quiet(3 * kSecond).tone(4 * kSecond);
  const Piece piece = next_piece(audio.samples, false);
  EXPECT_TRUE(piece.empty());
  EXPECT_EQ(piece.used, 3 * kSecond - kLead);  // only the quiet before it
}

TEST(Pieces, ALongStretchIsCutAtTheLongestQuietInTheSecondHalfOfItsWindow) {
  // Quiet runs too short to end the utterance: a long one in the first half
  // (not taken), a shorter and a longer one in the second.
  const auto audio = Audio()
                         .tone(3 * kSecond)
                         .quiet(kSecond / 2)
                         .tone(3 * kSecond)
                         .quiet(kSecond / 10)
                         .tone(kSecond)
                         .quiet(kSecond / 5)
                         .tone(5 * kSecond);
  const Piece piece = next_piece(audio.samples, false);
  const std::size_t longer = 3 * kSecond + kSecond / 2 + 3 * kSecond + kSecond / 10 + kSecond;
  EXPECT_EQ(piece.onset, 0u);
  EXPECT_EQ(piece.end, longer + kSecond / 10);
  EXPECT_EQ(piece.used, piece.end);
}

TEST(Pieces, WithoutQuietALongStretchIsCutAtItsQuietestPoint) {
  const auto audio = Audio().tone(8 * kSecond).tone(kSecond / 50, 0.1f).tone(6 * kSecond);
  const Piece piece = next_piece(audio.samples, true);
  EXPECT_GE(piece.end, 8 * kSecond);
  EXPECT_LE(piece.end, 8 * kSecond + kSecond / 50);
  EXPECT_EQ(piece.used, piece.end);
  EXPECT_LE(piece.end - piece.begin, kPieceWindow);
}

TEST(Pieces, AWindowOfQueueAlwaysGivesAPiece) {
  // The caller asks again only once more audio came; a full window must
  // always move on, whatever it holds.
  const std::vector<Audio> queues = {
      Audio().tone(kPieceWindow),
      Audio().quiet(kPieceWindow),
      Audio().quiet(kLead / 2).tone(kPieceWindow),
      Audio().quiet(kSecond).tone(kPieceWindow - kSecond),
  };
  for (const auto& audio : queues) {
    EXPECT_GT(next_piece(audio.samples, false).used, 0u);
  }
}

TEST(Pieces, SplitsAStretchAtTheQuietOfItsMiddleHalf) {
  const auto audio = Audio().tone(2 * kSecond).quiet(kSecond / 5).tone(2 * kSecond).quiet(kSecond * 6 / 10).tone(kSecond / 5);
  // The longer quiet run lies outside the middle half.
  EXPECT_EQ(split_point(audio.samples), 2 * kSecond + kSecond / 10);
}

}  // namespace
}  // namespace qv::speech
