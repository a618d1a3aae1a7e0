/*
 * Checks constant folding on exact operands: pow_of multiplies BigInts, so nothing is rounded
 * before the arithmetic or comparison under test sees it. The raised flag outlasts a single
 * operation, so a test that reads it clears it first, and one that sets it clears it again at the
 * end for later tests on this thread.
 */
#include "qv-sentinel/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace qv::num {
namespace {

BigInt pow_of(int base, int exp) {
  BigInt r(1), b(base);
  for (int i = 0; i < exp; ++i) r = r * b;
  return r;
}

TEST(PyNum, IntTooLargeForFloatRaises) {
  set_raised(false);
  // 10**400 has no float. The results expected here are those of an int that counts as 0.0: 0.0 +
  // 1.5 is 1.5, and 0.0 * 2.0 below is 0.0.
  PyNum r = PyNum::add(PyNum(pow_of(10, 400)), PyNum(1.5));
  EXPECT_TRUE(raised());
  EXPECT_EQ(r.as_float(), 1.5);
  set_raised(false);
  EXPECT_EQ(PyNum::mul(PyNum(pow_of(10, 400)), PyNum(2.0)).as_float(), 0.0);
  EXPECT_TRUE(raised());
  set_raised(false);
}

TEST(PyNum, FloatOverflowDoesNotRaise) {
  set_raised(false);
  // 2**1023 still converts to a finite float; it is the product that overflows, giving inf with
  // the flag down.
  EXPECT_TRUE(std::isinf(PyNum::mul(PyNum(pow_of(2, 1023)), PyNum(2.0)).as_float()));
  EXPECT_TRUE(std::isinf(PyNum::mul(PyNum(1e308), PyNum(10.0)).as_float()));
  EXPECT_FALSE(raised());
}

TEST(PyNum, IntegerArithmeticIsExact) {
  PyNum a(pow_of(2, 100)), b(BigInt(1));
  EXPECT_EQ(PyNum::sub(PyNum::add(a, b), a).as_int(), BigInt(1));
  EXPECT_EQ(PyNum::mul(PyNum(BigInt(-3)), PyNum(BigInt(7))).as_int(), BigInt(-21));
}

TEST(PyNum, RoundsToNearestEven) {
  // 2**53 + 1 lies halfway between two floats; ties go to the even one.
  EXPECT_EQ((pow_of(2, 53) + BigInt(1)).to_double(), 9007199254740992.0);
  // Halfway between 2**53 + 2 and 2**53 + 4; the even significand is the upper one.
  EXPECT_EQ((pow_of(2, 53) + BigInt(3)).to_double(), 9007199254740996.0);
  // Halfway between the largest double, 2**1024 - 2**971, and 2**1024, so the tie goes to inf.
  EXPECT_TRUE(std::isinf((pow_of(2, 1024) - pow_of(2, 970)).to_double()));
  EXPECT_FALSE(std::isinf((pow_of(2, 1024) - pow_of(2, 971)).to_double()));
}

TEST(PyNum, ComparisonIsExact) {
  struct Case { PyNum a; PyNum b; std::optional<Ordering> want; };
  std::vector<Case> cases = {
      {PyNum(pow_of(2, 53) + BigInt(1)), PyNum(std::pow(2.0, 53)), Ordering::Greater},
      {PyNum(BigInt(3)), PyNum(3.5), Ordering::Less},
      {PyNum(BigInt(3)), PyNum(3.0), Ordering::Equal},
      {PyNum(BigInt(-3)), PyNum(-3.5), Ordering::Greater},
      {PyNum(BigInt(5)), PyNum(std::nan("")), std::nullopt},
      {PyNum(BigInt(5)), PyNum(-INFINITY), Ordering::Greater},
      {PyNum(pow_of(10, 400)), PyNum(INFINITY), Ordering::Less},
      {PyNum(pow_of(10, 30)), PyNum(1e30), Ordering::Less},  // 1e30 is 1000000000000000019884624838656
      {PyNum(3.5), PyNum(BigInt(3)), Ordering::Greater},
      {PyNum(BigInt(-2)), PyNum(BigInt(1)), Ordering::Less},
      {PyNum(1.0), PyNum(std::nan("")), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(PyNum::py_cmp(cases[i].a, cases[i].b), cases[i].want) << i;
}

TEST(Raised, FlagIsPerThread) {
  set_raised(true);
  // Starts true, so only the new thread's own clear flag can turn it false.
  bool other = true;
  std::thread([&] { other = raised(); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(raised());
  set_raised(false);
}

}  // namespace
}  // namespace qv::num
