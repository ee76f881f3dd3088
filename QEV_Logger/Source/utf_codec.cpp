// The UTF-16 and UTF-8 forms of code points, and the lead bytes of well-formed UTF-8.
#include "utf_codec.h"

namespace qev::utf {

// *at must be below count on entry: the first unit is read without a check.
char32_t TakeUtf16(const char16_t* text, std::size_t count, std::size_t* at) {
  char32_t unit = text[(*at)++];
  // The bound is tested before the next unit is read, so a high surrogate that ends the text gives
  // U+FFFD. A unit that fails to complete a pair is not consumed and starts the next call. D83D
  // DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  if (IsHighSurrogate(unit) && *at < count && IsLowSurrogate(text[*at]))
    return 0x10000 + ((unit - 0xD800) << 10) + (text[(*at)++] - 0xDC00);
  return IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit;
}

// Needs room for 4 bytes in out and writes no NUL. The value is not checked, so kEnd must be
// filtered out before the call.
std::size_t PutUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // U+20AC takes this branch and becomes E2 82 AC.
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::size_t PutUtf16(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
  // give DE00.
  out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

// Overlong forms, surrogates and code points past U+10FFFF are kept out by the range of
// the first continuation byte.
bool ReadUtf8Lead(int lead, Utf8Lead* form) {
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF)
    *form = {1, static_cast<char32_t>(lead & 0x1F), 0x80, 0xBF};
  else if (lead >= 0xE0 && lead <= 0xEF)
    *form = {2, static_cast<char32_t>(lead & 0x0F), lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF};
  else if (lead >= 0xF0 && lead <= 0xF4)
    *form = {3, static_cast<char32_t>(lead & 0x07), lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF};
  else
    return false;
  return true;
}

}  // namespace qev::utf
