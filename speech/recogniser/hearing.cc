/*
 * Tries up to three ways of hearing a piece, each only after the one before gave empty text
 * without an error. The lead is built in a copy, while the later tries use views of the pending
 * samples.
 */
#include "speech/recogniser/hearing.h"

#include <vector>

#include "speech/recogniser/trimmed.h"

namespace qv::speech {
namespace {

// 2 * 16000 = 32000 samples; a sound of 31999 is not split.
constexpr std::size_t kMinSplit = 2 * kModelSampleRate;

std::expected<std::string, std::string> heard_trimmed(const Transcriber& model, std::span<const float> samples) {
  auto text = model(samples);
  if (!text) return text;
  return trimmed(*text);
}

}  // namespace

std::expected<std::string, std::string> hear(const Transcriber& model, std::span<const float> pending,
                                             const Piece& piece) {
  if (piece.empty()) return std::string();
  std::vector<float> led(piece.zeros, 0.0f);
  led.insert(led.end(), pending.begin() + static_cast<std::ptrdiff_t>(piece.begin),
             pending.begin() + static_cast<std::ptrdiff_t>(piece.end));
  auto text = heard_trimmed(model, led);
  // An error returns here too, so a failed model is not asked again.
  if (!text || !text->empty()) return text;

  const auto sound = pending.subspan(piece.onset, piece.end - piece.onset);
  text = heard_trimmed(model, sound);
  if (!text || !text->empty() || sound.size() < kMinSplit) return text;

  const std::size_t split = split_point(sound);
  auto first = heard_trimmed(model, sound.first(split));
  if (!first) return first;
  auto second = heard_trimmed(model, sound.subspan(split));
  if (!second) return second;
  // The blank goes only between two texts, so one silent half leaves no stray blank.
  if (first->empty() || second->empty()) return *first + *second;
  return *first + " " + *second;
}

}  // namespace qv::speech
