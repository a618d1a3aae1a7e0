/*
 * Gives an error its two outward forms, a fixed kind word and a readable message, each picked by
 * the variant.
 */
#include "qv-journal/store/journal_error.h"

#include "qv-json/debug_quote.h"
#include "qv-sys/os_error.h"

namespace qv {

JournalError JournalError::io(int os_error) { return {Variant::Io, sys::os_error_text(os_error), os_error}; }

std::string_view JournalError::kind_word() const {
  switch (variant_) {
    case Variant::Invalid: return "invalid";
    case Variant::NotFound: return "not_found";
    case Variant::Io:
    // Parquet shares Io's kind word, so in these two texts only the "parquet: " prefix of
    // display() marks it.
    case Variant::Parquet: return "io_error";
    case Variant::Validate: return "validate_error";
    case Variant::Busy: return "busy";
    case Variant::Unsafe: return "unsafe";
    case Variant::TooLarge: return "too_large";
  }
  // Reached only when variant_ holds none of the declared values, as every enumerator returns
  // above.
  return "io_error";
}

std::string JournalError::display() const {
  switch (variant_) {
    case Variant::NotFound: return "no run with id " + json::debug_quote(text_) + " in the journal";
    case Variant::Parquet: return "parquet: " + text_;
    case Variant::Busy: return "journal is busy: " + text_;
    default: return text_;
  }
}

}  // namespace qv
