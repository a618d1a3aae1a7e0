// The byte decoding step of the CSV reader: UTF-8 checked, UTF-16 converted,
// UTF-32 and BOM-less UTF-16 refused with advice on how to save the file.
#pragma once

#include <string>
#include <string_view>

#include "qv-data/table/data_error.h"

namespace qv::table {

// UTF-16 text after its two-byte mark, in the given byte order, as UTF-8.
DataResult<std::string> decode_text(std::string_view bytes, bool little_endian, std::string_view path);

// The file's text, without one leading U+FEFF. `storage` holds converted text;
// for UTF-8 input the result is a view into `bytes`.
DataResult<std::string_view> decode_csv_bytes(std::string_view bytes, std::string_view path, std::string& storage);

// The position of the first byte that does not start a valid UTF-8 sequence,
// or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

}  // namespace qv::table
