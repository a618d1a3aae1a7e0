// Reading the arguments of an audit event, for both hooks and without
// running Python code. The recording hook takes only the exact types str,
// bytes and int at their word; the code gate reads any str or bytes as a
// path in the file-system encoding.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The item `index` of an event's argument tuple (borrowed), or null when
// there is no such item.
PyObject* event_arg(PyObject* args, Py_ssize_t index);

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

namespace qv::code_gate {

// A str (or subclass) in the file-system encoding, or bytes (or subclass).
std::optional<std::string> plain(PyObject* object);
// The plain items of an exact list or tuple; anything else is empty.
std::vector<std::string> plain_list(PyObject* object);

struct ReadArg {
  bool absent = true;
  bool is_plain = false;
  std::string bytes;  // plain: the path; not plain: "<" + type name + ">"
};
// None and a missing item are absent.
ReadArg read_arg(PyObject* args, Py_ssize_t index);

}  // namespace qv::code_gate
