// Python numbers for constant folding: unbounded integers and floats with
// Python's mixed-type rules, and the per-thread "Python would have raised" flag.
#pragma once

#include <gmp.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv::num {

// An unbounded signed integer (a thin owner of a GMP integer).
class BigInt {
 public:
  BigInt() { mpz_init(v_); }
  explicit BigInt(std::int64_t x) { mpz_init_set_si(v_, static_cast<long>(x)); }
  BigInt(const BigInt& o) { mpz_init_set(v_, o.v_); }
  BigInt(BigInt&& o) noexcept { mpz_init(v_); mpz_swap(v_, o.v_); }
  BigInt& operator=(const BigInt& o) { if (this != &o) mpz_set(v_, o.v_); return *this; }
  BigInt& operator=(BigInt&& o) noexcept { mpz_swap(v_, o.v_); return *this; }
  ~BigInt() { mpz_clear(v_); }

  // Digits in the given base (2 to 36), no sign or prefix; nothing when a
  // character is not a digit of that base or the text is empty.
  static std::optional<BigInt> parse(std::string_view digits, int base);

  int sign() const { return mpz_sgn(v_); }
  bool fits_i64() const { return mpz_fits_slong_p(v_) != 0; }
  std::int64_t to_i64() const { return mpz_get_si(v_); }
  // Nearest double, ties to even, as Python's float(int); inf when it rounds
  // to 2**1024 or beyond.
  double to_double() const;
  std::string decimal() const;
  std::size_t decimal_digits() const;

  BigInt operator+(const BigInt& o) const;
  BigInt operator-(const BigInt& o) const;
  BigInt operator*(const BigInt& o) const;
  BigInt operator-() const;
  bool operator==(const BigInt& o) const { return mpz_cmp(v_, o.v_) == 0; }
  std::strong_ordering operator<=>(const BigInt& o) const {
    int c = mpz_cmp(v_, o.v_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

  mpz_srcptr raw() const { return v_; }
  mpz_ptr raw() { return v_; }

 private:
  mpz_t v_;
};

// The raised flag of the calling thread.
bool raised();
void set_raised(bool value);

enum class Ordering { Less, Equal, Greater };

class PyNum {
 public:
  PyNum(BigInt i) : v_(std::move(i)) {}
  PyNum(double f) : v_(f) {}

  bool is_int() const { return std::holds_alternative<BigInt>(v_); }
  const BigInt& as_int() const { return std::get<BigInt>(v_); }
  double as_float() const { return std::get<double>(v_); }

  static PyNum add(const PyNum& a, const PyNum& b);
  static PyNum sub(const PyNum& a, const PyNum& b);
  static PyNum mul(const PyNum& a, const PyNum& b);
  // -x: an int changes sign, a float flips its sign bit (0.0 gives -0.0).
  static PyNum neg(const PyNum& a);
  static std::optional<Ordering> py_cmp(const PyNum& a, const PyNum& b);

 private:
  std::variant<BigInt, double> v_;
};

std::optional<Ordering> cmp_int_float(const BigInt& i, double x);

}  // namespace qv::num
