// Small helpers for NUL-terminated UTF-16 text in fixed buffers, and the fixed
// ISO 8859-1 narrowing that log files and environment values use.
#pragma once

#include <cstddef>

namespace qev {

// Units before the NUL, counting no further than limit.
std::size_t WideLength(const char16_t* text, std::size_t limit);
bool WideEqual(const char16_t* first, const char16_t* second);
// Copies text into a buffer of capacity units, cut to fit, always terminated.
void CopyWide(char16_t* buffer, std::size_t capacity, const char16_t* text);
// Appends text, cut to fit, always terminated; returns the new length.
std::size_t AppendWide(char16_t* buffer, std::size_t capacity, const char16_t* text);
// first followed by second, cut to fit, always terminated.
void JoinWide(char16_t* buffer, std::size_t capacity, const char16_t* first, const char16_t* second);
// U+0001..U+00FF become one byte each; the text ends before its first unit above
// U+00FF. Writes at most capacity - 1 bytes and a NUL; returns the bytes written.
std::size_t NarrowForLog(const char16_t* text, char* out, std::size_t capacity);
void ReplaceUnit(char16_t* text, char16_t from, char16_t to);

}  // namespace qev
