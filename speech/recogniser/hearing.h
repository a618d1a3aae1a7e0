// One piece heard by the model, and heard again where the model gives up.
//
// The model sometimes ends its text at once and gives nothing for a piece
// that holds speech, most often after a lead of quiet. Such a piece is heard
// again from its sound's onset without the lead; if that is empty too and
// the sound lasts 2 s or more, as two halves split at its quietest point.
// Sound that is no speech costs those hearings and still gives nothing.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "speech/recogniser/pieces.h"

namespace qv::speech {

// The model: samples in, its text (or the error's one line) out.
using Transcriber = std::function<std::expected<std::string, std::string>(std::span<const float>)>;

// The piece's text, each hearing's text trimmed and joined by one blank;
// empty for an empty piece.
std::expected<std::string, std::string> hear(const Transcriber& model, std::span<const float> pending,
                                             const Piece& piece);

}  // namespace qv::speech
