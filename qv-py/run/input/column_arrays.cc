/*
 * Builds Arrow arrays from plain vectors and from chosen rows of a data layer column. For a
 * column, the kind is found by trying each in turn, and the matching builder takes the rows in the
 * order given, repeats included. Time arrays of both sorts get their type from one function, so a
 * zone is spelled the same in each. A builder's failure is returned as the Arrow status.
 */
#include "qv-py/run/input/column_arrays.h"

#include "qv-data/time/timestamp.h"

namespace qv::input {

namespace {

template <class Builder>
arrow::Result<std::shared_ptr<arrow::Array>> finish(Builder& b) {
  std::shared_ptr<arrow::Array> out;
  ARROW_RETURN_NOT_OK(b.Finish(&out));
  return out;
}

}  // namespace

std::string arrow_zone(const Tz& tz) {
  // A fixed zone has the same offset at every instant, so asking at 0 will do.
  if (tz.kind() == Tz::Kind::Fixed) return time::fmt_offset(tz.offset_at_utc(0));
  return tz.name();
}

std::shared_ptr<arrow::DataType> time_type(const std::optional<Tz>& tz) {
  // Without `tz` the type names no zone, and the times are naive.
  return arrow::timestamp(arrow::TimeUnit::NANO, tz ? arrow_zone(*tz) : std::string());
}

arrow::Result<std::shared_ptr<arrow::Array>> time_array(const std::vector<std::int64_t>& ns, const std::optional<Tz>& tz) {
  arrow::TimestampBuilder b(time_type(tz), arrow::default_memory_pool());
  ARROW_RETURN_NOT_OK(b.AppendValues(ns));
  return finish(b);
}

arrow::Result<std::shared_ptr<arrow::Array>> float_array(const std::vector<double>& values) {
  arrow::DoubleBuilder b;
  ARROW_RETURN_NOT_OK(b.AppendValues(values));
  return finish(b);
}

arrow::Result<std::shared_ptr<arrow::Array>> text_array(const std::vector<std::string>& values) {
  arrow::StringBuilder b;
  ARROW_RETURN_NOT_OK(b.AppendValues(values));
  return finish(b);
}

arrow::Result<std::shared_ptr<arrow::Array>> column_array(const table::Column& column, std::span<const std::size_t> rows) {
  const auto n = static_cast<int64_t>(rows.size());
  if (const auto* c = column.as<table::Column::Int>()) {
    arrow::Int64Builder b;
    // `UnsafeAppend` does not check capacity, so the room for all n entries must be reserved
    // first.
    ARROW_RETURN_NOT_OK(b.Reserve(n));
    for (auto r : rows) b.UnsafeAppend(c->values[r]);
    return finish(b);
  }
  if (const auto* c = column.as<table::Column::Float>()) {
    arrow::DoubleBuilder b;
    ARROW_RETURN_NOT_OK(b.Reserve(n));
    for (auto r : rows) b.UnsafeAppend(c->values[r]);
    return finish(b);
  }
  if (const auto* c = column.as<table::Column::Bool>()) {
    arrow::BooleanBuilder b;
    ARROW_RETURN_NOT_OK(b.Reserve(n));
    for (auto r : rows) {
      // Booleans are stored as numbers: 2 is missing, 1 is true and anything else is false.
      if (c->values[r] == 2)
        b.UnsafeAppendNull();
      else
        b.UnsafeAppend(c->values[r] == 1);
    }
    return finish(b);
  }
  if (const auto* c = column.as<table::Column::Text>()) {
    arrow::StringBuilder b;
    // Reserves entries, not characters, so the appends below stay the checked ones.
    ARROW_RETURN_NOT_OK(b.Reserve(n));
    for (auto r : rows) {
      if (c->values.missing(r))
        ARROW_RETURN_NOT_OK(b.AppendNull());
      else
        ARROW_RETURN_NOT_OK(b.Append(c->values.text(r)));
    }
    return finish(b);
  }
  // Time is what remains, and the pointer is used untested: a further kind needs its branch above.
  const auto& c = *column.as<table::Column::Time>();
  arrow::TimestampBuilder b(time_type(c.tz), arrow::default_memory_pool());
  ARROW_RETURN_NOT_OK(b.Reserve(n));
  for (auto r : rows) {
    if (c.values[r])
      b.UnsafeAppend(*c.values[r]);
    else
      b.UnsafeAppendNull();
  }
  return finish(b);
}

}  // namespace qv::input
