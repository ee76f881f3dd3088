// Numbers as decimal text, "%d" and "%lld" without the cost of a format string.
#pragma once

#include <cstddef>

namespace qev {

// A number's decimal text, measured before it is written: a sign and its digits.
struct Decimal {
  unsigned long long magnitude;
  bool negative;
  std::size_t length;  // sign included
};
Decimal MeasureDecimal(long long value);
// Writes d.length bytes; no NUL is added.
char* PutDecimal(char* out, const Decimal& d);

// out holds at least 21 bytes, no NUL is added.
std::size_t FormatDecimal(long long value, char* out);

}  // namespace qev
