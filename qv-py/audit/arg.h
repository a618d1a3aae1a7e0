// One argument of an audit event, read without running Python code: only the
// exact types str, bytes and int are taken at their word.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::audit {

struct Arg {
  enum class Kind { Missing, Text, Bytes, Int, None, Other };
  Kind kind = Kind::Missing;
  std::string text;  // Text: UTF-8 (unencodable characters replaced); Bytes: at most 4096 bytes
  std::int64_t number = 0;

  bool is_text() const { return kind == Kind::Text; }
  bool is_bytes() const { return kind == Kind::Bytes; }
  bool is_int() const { return kind == Kind::Int; }
  bool is_none() const { return kind == Kind::None; }
};

class Args {
 public:
  virtual ~Args() = default;
  virtual Arg get(Py_ssize_t index) const = 0;
};

class TupleArgs final : public Args {
 public:
  explicit TupleArgs(PyObject* args) : args_(args) {}
  Arg get(Py_ssize_t index) const override;
  PyObject* tuple() const { return args_; }

 private:
  PyObject* args_;
};

// The UTF-8 text of an exact or derived str; unencodable characters are
// replaced. On failure the Python error is cleared.
std::optional<std::string> utf8(PyObject* object);

// Text as given; bytes decoded with replacement; anything else is none.
std::optional<std::string> lenient_text(const Arg& arg);

// Text as given; bytes only when they are valid UTF-8; otherwise none.
std::optional<std::string> policy_path_text(const Arg& arg);

// How a path shows in a hit's text: its text, bytes decoded with replacement,
// or "a non-plain path".
std::string display_path(const Arg& arg);

// Bytes decoded as UTF-8 with U+FFFD for each invalid sequence.
std::string decode_replace(std::string_view bytes);

}  // namespace qv::audit
