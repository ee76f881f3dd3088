// Decimal text of signed numbers: measured first, so that it is written in place.
#include "decimal_text.h"

#include <cstdint>

namespace qev {
namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

struct PowersOfTen {
  unsigned long long of[20];  // 10^0 to 10^19, all that 64 bits hold
};

constexpr PowersOfTen MakePowersOfTen() {
  PowersOfTen p{};
  unsigned long long v = 1;
  for (unsigned long long& power : p.of) {
    power = v;
    v *= 10;
  }
  return p;
}

constexpr PowersOfTen kPowersOfTen = MakePowersOfTen();

std::size_t DigitCount(unsigned long long v) {
  v |= 1;  // 0 has one digit, as 1 does
  std::size_t bits = 64 - static_cast<std::size_t>(__builtin_clzll(v));
  std::size_t below = bits * 1233 >> 12;  // 1233 / 4096 is just above log10(2): the count or one less
  return below + (v >= kPowersOfTen.of[below] ? 1 : 0);
}

// Writes the digits of v so that the last one ends just before end. Two digits per
// division: the divisions depend on each other, so half as many take half the time.
template <typename Unsigned>
void PutDigits(Unsigned v, char* end) {
  char* p = end;
  while (v >= 100) {
    const char* pair = kPairs + 2 * (v % 100);
    v /= 100;
    *--p = pair[1];
    *--p = pair[0];
  }
  if (v >= 10) {
    *--p = kPairs[2 * v + 1];
    *--p = kPairs[2 * v];
  } else {
    *--p = static_cast<char>('0' + v);
  }
}

}  // namespace

Decimal MeasureDecimal(long long value) {
  bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  return Decimal{magnitude, negative, DigitCount(magnitude) + (negative ? 1 : 0)};
}

char* PutDecimal(char* out, const Decimal& d) {
  if (d.negative) *out = '-';
  char* end = out + d.length;
  // Thread ids and most elapsed times fit in 32 bits, whose divisions cost less.
  if (d.magnitude <= 0xFFFFFFFFu)
    PutDigits(static_cast<std::uint32_t>(d.magnitude), end);
  else
    PutDigits(d.magnitude, end);
  return end;
}

std::size_t FormatDecimal(long long value, char* out) {
  Decimal d = MeasureDecimal(value);
  PutDecimal(out, d);
  return d.length;
}

}  // namespace qev
