// Fixed-buffer wide text helpers and the locale-free narrowing of log file text.
#include "wide_text.h"

namespace qev {

// The limit is tested before each read, so text[limit] is never touched; a result equal to limit
// means that no NUL was found.
std::size_t WideLength(const char16_t* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

bool WideEqual(const char16_t* first, const char16_t* second) {
  std::size_t n = 0;
  while (first[n] != 0 && first[n] == second[n]) ++n;
  // The loop stops at a difference or at the end of first, so the units here match only when both
  // texts end together.
  return first[n] == second[n];
}

void CopyWide(char16_t* buffer, std::size_t capacity, const char16_t* text) {
  if (capacity == 0) return;
  // AppendWide looks for the NUL to find where to write, so an uninitialised buffer must be made
  // empty first.
  buffer[0] = 0;
  AppendWide(buffer, capacity, text);
}

std::size_t AppendWide(char16_t* buffer, std::size_t capacity, const char16_t* text) {
  std::size_t n = WideLength(buffer, capacity);
  if (n >= capacity) return n;  // not terminated: leave it to the caller's bound
  // One unit stays free for the NUL: with capacity 4 and "ab" held, one more unit fits. A cut may
  // split a surrogate pair.
  for (std::size_t i = 0; text[i] != 0 && n + 1 < capacity; ++i) buffer[n++] = text[i];
  buffer[n] = 0;
  return n;
}

void JoinWide(char16_t* buffer, std::size_t capacity, const char16_t* first, const char16_t* second) {
  CopyWide(buffer, capacity, first);
  AppendWide(buffer, capacity, second);
}

std::size_t NarrowForLog(const char16_t* text, char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  std::size_t n = 0;
  for (; text[n] != 0 && text[n] <= 0xFF && n + 1 < capacity; ++n) out[n] = static_cast<char>(text[n]);
  out[n] = 0;
  return n;
}

void ReplaceUnit(char16_t* text, char16_t from, char16_t to) {
  for (; *text != 0; ++text)
    if (*text == from) *text = to;
}

}  // namespace qev
