#include "speech/recogniser/pieces.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::speech {
namespace {

constexpr std::size_t kFrame = kModelSampleRate / 100;  // 10 ms
// -50 dBFS: below any speech a microphone picks up, above a quiet room's hiss
// and a file's dither.
constexpr float kSoundFloor = 0.00316f;
// Quiet is 26 dB below the queue's loud frames, or under the floor.
constexpr float kQuietRatio = 0.05f;
constexpr std::size_t kMinSoundFrames = 5;

std::vector<float> frame_levels(std::span<const float> samples) {
  std::vector<float> levels;
  levels.reserve(samples.size() / kFrame + 1);
  for (std::size_t at = 0; at < samples.size(); at += kFrame) {
    const auto frame = samples.subspan(at, std::min(kFrame, samples.size() - at));
    double sum = 0;
    for (const float s : frame) sum += static_cast<double>(s) * s;
    levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size()))));
  }
  return levels;
}

float quiet_level(std::vector<float> levels) {
  const auto loud = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 95 / 100);
  std::nth_element(levels.begin(), loud, levels.end());
  return std::max(kSoundFloor, *loud * kQuietRatio);
}

// The middle of the longest quiet run in frames [first, last), or the
// quietest frame there.
std::size_t cut_frame(const std::vector<float>& levels, std::size_t first, std::size_t last, float quiet) {
  std::size_t best_start = 0;
  std::size_t best_length = 0;
  for (std::size_t f = first; f < last;) {
    if (levels[f] >= quiet) {
      ++f;
      continue;
    }
    std::size_t end = f;
    while (end < last && levels[end] < quiet) ++end;
    if (end - f >= best_length) {  // the later of equal runs: a longer first piece
      best_start = f;
      best_length = end - f;
    }
    f = end;
  }
  if (best_length > 0) return best_start + best_length / 2;
  const auto from = levels.begin() + static_cast<std::ptrdiff_t>(first);
  return static_cast<std::size_t>(std::min_element(from, levels.begin() + static_cast<std::ptrdiff_t>(last)) -
                                  levels.begin());
}

}  // namespace

Piece next_piece(std::span<const float> pending, bool ended) {
  if (pending.empty()) return {};
  const auto levels = frame_levels(pending);
  const float quiet = quiet_level(levels);
  const auto sounding = [&](std::size_t f) { return levels[f] >= quiet; };
  const std::size_t frames = levels.size();

  std::size_t onset_frame = 0;
  while (onset_frame < frames && !sounding(onset_frame)) ++onset_frame;
  if (onset_frame == frames) {
    // Only quiet: keep a lead's worth for a sound that may start next.
    return {.used = ended ? pending.size() : pending.size() - std::min(pending.size(), kLead)};
  }
  const std::size_t start = onset_frame * kFrame;
  const std::size_t begin = start - std::min(start, kLead);
  const std::size_t limit = begin + kPieceWindow;  // the stretch's window ends here

  // The stretch ends at the first pause, where its sound stops for kPause.
  const std::size_t pause_frames = kPause / kFrame;
  std::size_t last_sound = onset_frame;  // frame
  std::size_t end_frame = 0;       // where the stretch's sound ends, 0 while unknown
  for (std::size_t f = onset_frame; f < frames && f * kFrame < limit; ++f) {
    if (sounding(f)) {
      last_sound = f;
    } else if (f - last_sound >= pause_frames) {
      end_frame = last_sound + 1;
      break;
    }
  }
  Piece piece{.begin = begin, .onset = start, .zeros = kLead - (start - begin)};
  if (end_frame != 0) {
    // The pause's quiet stays in the queue as the next stretch's lead.
    piece.end = std::min(pending.size(), end_frame * kFrame + kTrail);
    piece.used = end_frame * kFrame;
  } else if (ended && pending.size() <= limit) {
    end_frame = last_sound + 1;
    piece.end = std::min(pending.size(), end_frame * kFrame + kTrail);
    piece.used = pending.size();
  } else if (pending.size() >= limit) {
    end_frame = cut_frame(levels, (begin + kPieceWindow / 2 + kFrame - 1) / kFrame, limit / kFrame, quiet);
    piece.end = end_frame * kFrame;
    piece.used = piece.end;
  } else {
    return {.used = begin};  // more audio is needed to end the stretch
  }
  std::size_t sound_frames = 0;
  for (std::size_t f = onset_frame; f < end_frame; ++f) sound_frames += sounding(f) ? 1 : 0;
  if (sound_frames < kMinSoundFrames) piece.begin = piece.onset = piece.end;
  return piece;
}

std::size_t split_point(std::span<const float> sound) {
  const auto levels = frame_levels(sound);
  const std::size_t frames = sound.size() / kFrame;
  if (frames < 4) return sound.size() / 2;
  return cut_frame(levels, frames / 4, frames * 3 / 4, quiet_level(levels)) * kFrame;
}

}  // namespace qv::speech
