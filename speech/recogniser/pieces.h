// How audio is cut into the pieces the model hears.
//
// The model hears one utterance at a time. It was trained on utterances of
// up to 30 s; its time and memory grow faster than a piece's length (a 30 s
// piece takes nearly 4 GB); and it often hears nothing at all in a piece that
// starts with a second of silence. So a piece is one stretch of sound that
// ends at a pause (kPause of quiet), at most kPieceWindow long, given to the
// model with kLead of quiet before it and kTrail after it. A longer stretch
// is cut in the middle of the longest quiet run in the second half of its
// window, or, with none there, at the window's quietest 10 ms. A stretch
// with less than 50 ms of sound above the floor (a click, hiss) is skipped:
// it gives the model nothing to hear and tempts it to invent words.
//
// The audio comes in as a queue of pending samples that starts where the
// last piece was used up; the caller asks for the next piece whenever the
// queue holds a window or the audio has ended.
#pragma once

#include <cstddef>
#include <span>

#include "speech/recogniser/audio_file.h"

namespace qv::speech {

inline constexpr std::size_t kPieceWindow = 10 * kModelSampleRate;
inline constexpr std::size_t kPause = kModelSampleRate * 6 / 10;
inline constexpr std::size_t kLead = kModelSampleRate / 2;
inline constexpr std::size_t kTrail = kModelSampleRate / 2;

struct Piece {
  // Samples [begin, end) of the queue to hear, after `zeros` of silence
  // where the queue has less than kLead of quiet before the sound; none
  // when begin == end. The sound starts at `onset`.
  std::size_t begin = 0;
  std::size_t onset = 0;
  std::size_t end = 0;
  std::size_t zeros = 0;
  // Samples at the queue's front that are done with; while more audio is
  // needed to end the stretch, only the quiet before it (if any).
  std::size_t used = 0;

  bool empty() const { return begin == end; }
};

// `ended`: no audio follows the queue. With a queue of kPieceWindow or more,
// or with `ended` and a queue that is not empty, `used` is never 0.
Piece next_piece(std::span<const float> pending, bool ended);

// Where a stretch of sound is best split in two: in the middle of the longest
// quiet run in its middle half, or at the quietest 10 ms there.
std::size_t split_point(std::span<const float> sound);

}  // namespace qv::speech
