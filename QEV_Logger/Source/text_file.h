// The codec of the two text files (the configuration file and the location list):
// UTF-8 with a byte-order mark and CR LF line ends on write; on read also UTF-16LE by
// its mark, CR LF as LF, pieces of at most 511 units. The same bytes on every target.
#pragma once

#include <cstddef>
#include <string>

namespace qev {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Appends the UTF-8 bytes of count units of UTF-16 text, each LF as CR LF. A surrogate
// pair becomes one 4-byte character; a lone surrogate becomes U+FFFD.
void AppendUtf8Text(const char16_t* text, std::size_t count, std::string& out);

}  // namespace qev
