// The one codec between UTF-16 and UTF-8. The text files and the Linux backend's paths
// and values all use it, so that invalid text converts the same way wherever it is met.
#pragma once

#include <cstddef>

namespace qev::utf {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEnd = 0xFFFFFFFF;  // no byte left

inline bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
inline bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The code point that begins at text[*at] (count units in all), stepping *at past it.
// A surrogate pair is one code point; a lone surrogate is U+FFFD.
char32_t TakeUtf16(const char16_t* text, std::size_t count, std::size_t* at);
// The 1 to 4 UTF-8 bytes of a code point into out; returns how many.
std::size_t PutUtf8(char32_t cp, char* out);
// The 1 or 2 UTF-16 units of a code point into out; returns how many.
std::size_t PutUtf16(char32_t cp, char16_t* out);

// A lead byte's form: how many continuation bytes follow, its share of the code point,
// and the range the first continuation byte must lie in. False for no lead byte.
struct Utf8Lead {
  int extra;
  char32_t bits;
  int low, high;
};
bool ReadUtf8Lead(int lead, Utf8Lead* form);

// Decodes one code point from a byte source with int Peek() (-1 at the end) and
// void Skip(). Invalid bytes give one U+FFFD for each maximal invalid part; the byte
// that showed it invalid stays for the next call. kEnd when no byte is left.
template <class Bytes>
char32_t TakeUtf8(Bytes& bytes) {
  int lead = bytes.Peek();
  if (lead < 0) return kEnd;
  bytes.Skip();
  if (lead < 0x80) return static_cast<char32_t>(lead);
  Utf8Lead form;
  if (!ReadUtf8Lead(lead, &form)) return kReplacement;
  char32_t cp = form.bits;
  for (int k = 0; k < form.extra; ++k) {
    int b = bytes.Peek();
    if (b < (k == 0 ? form.low : 0x80) || b > (k == 0 ? form.high : 0xBF)) return kReplacement;
    bytes.Skip();
    cp = (cp << 6) | static_cast<char32_t>(b & 0x3F);
  }
  return cp;
}

// Bytes in memory as such a source.
struct ByteSpan {
  const unsigned char* bytes;
  std::size_t count;
  std::size_t at;
  int Peek() const { return at < count ? bytes[at] : -1; }
  void Skip() { ++at; }
};

}  // namespace qev::utf
