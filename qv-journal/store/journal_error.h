// JournalError: the one error type of every file store (journal, ledgers,
// chains, vault). The engine core answers with display() as the message and
// kind_word() in the error's data.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class JournalError {
 public:
  // Declaration order matters: the engine core maps errors by variant.
  enum class Variant { Invalid, NotFound, Io, Parquet, Validate, Busy, Unsafe, TooLarge };

  static JournalError invalid(std::string message) { return {Variant::Invalid, std::move(message)}; }
  static JournalError not_found(std::string run_id) { return {Variant::NotFound, std::move(run_id)}; }
  // An operating-system error, shown as the system's text and its number.
  static JournalError io(int os_error);
  // A library error with a fixed text, such as "failed to write whole buffer".
  static JournalError io_text(std::string text) { return {Variant::Io, std::move(text)}; }
  static JournalError parquet(std::string message) { return {Variant::Parquet, std::move(message)}; }
  static JournalError validate(std::string message) { return {Variant::Validate, std::move(message)}; }
  static JournalError busy(std::string message) { return {Variant::Busy, std::move(message)}; }
  static JournalError unsafe(std::string message) { return {Variant::Unsafe, std::move(message)}; }
  static JournalError too_large(std::string message) { return {Variant::TooLarge, std::move(message)}; }

  Variant variant() const { return variant_; }
  // The text the variant carries (the run id of NotFound, the message of the others).
  const std::string& text() const { return text_; }
  // The errno of an Io error from the system, 0 otherwise.
  int os_error() const { return os_error_; }

  std::string_view kind_word() const;
  std::string display() const;

  friend bool operator==(const JournalError&, const JournalError&) = default;

 private:
  JournalError(Variant v, std::string text, int os_error = 0)
      : variant_(v), text_(std::move(text)), os_error_(os_error) {}

  Variant variant_;
  std::string text_;
  int os_error_;
};

}  // namespace qv
