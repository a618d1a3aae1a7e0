// The identity of one check's content (code, entry, parameters, input kind
// and data) and the keyed cut seed drawn from the same inputs. Both hash one
// field stream; they differ in the hash and the prefix before it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"

namespace qv::checks::lookahead {

using Bytes32 = std::array<unsigned char, 32>;

// One file of the check's project code: its path relative to the project,
// as raw bytes, and its content.
struct CodeFile {
  std::string path;
  std::string bytes;
};

enum class InputKind { arrow, pandas };

struct ContentInputs {
  const std::vector<CodeFile>& files;  // the strategy file first
  std::string_view entry;
  const json::Value& params;           // an object
  InputKind input;
  std::string_view data;               // the Arrow IPC bytes of the whole prepared data
};

// Feeds the field stream: every item as its u64 little-endian length and its
// bytes; the other files in the order of their normalised paths.
void content_fields(const std::function<void(std::string_view)>& feed, const ContentInputs& in);

Bytes32 content_id(const ContentInputs& in);

// HMAC-SHA256 under the key of the source's tag, its word ("boxed" or
// "unboxed") and the field stream.
Bytes32 cut_seed(const Bytes32& key, std::string_view source_word, const ContentInputs& in);

}  // namespace qv::checks::lookahead
