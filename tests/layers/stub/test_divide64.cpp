// test_divide64.cpp: the image's own 64-bit division, at the edges where a
// shift-and-subtract loop goes wrong; the expected values are written out, not computed.
#include <gtest/gtest.h>

#include <stdint.h>

extern "C" unsigned long long __udivmoddi4(unsigned long long, unsigned long long, unsigned long long *);

TEST(Divide64, QuotientAndRemainderAtTheEdges) {
  const uint64_t cases[][4] = {  // dividend, divisor, quotient, remainder
      {0ULL, 1ULL, 0ULL, 0ULL},
      {1ULL, 1ULL, 1ULL, 0ULL},
      {9ULL, 10ULL, 0ULL, 9ULL},
      {10ULL, 10ULL, 1ULL, 0ULL},
      {123456789012345678ULL, 10ULL, 12345678901234567ULL, 8ULL},
      {18446744073709551615ULL, 1ULL, 18446744073709551615ULL, 0ULL},
      {18446744073709551615ULL, 10ULL, 1844674407370955161ULL, 5ULL},
      {18446744073709551615ULL, 18446744073709551615ULL, 1ULL, 0ULL},
      {18446744073709551614ULL, 18446744073709551615ULL, 0ULL, 18446744073709551614ULL},
      {9223372036854775808ULL, 3ULL, 3074457345618258602ULL, 2ULL},
      {322122547200ULL, 4294967295ULL, 75ULL, 75ULL},
      {81985529216486895ULL, 4294967297ULL, 19088743ULL, 2290649224ULL},
      {18446744073709551615ULL, 9223372036854775808ULL, 1ULL, 9223372036854775807ULL}};
  for (const auto &c : cases) {
    volatile uint64_t dividend = c[0], divisor = c[1];
    unsigned long long remainder = 0;
    EXPECT_EQ(c[2], __udivmoddi4(dividend, divisor, &remainder)) << c[0] << " / " << c[1];
    EXPECT_EQ(c[3], remainder) << c[0] << " % " << c[1];
    EXPECT_EQ(c[2], dividend / divisor) << "through __udivdi3";
  }
}
