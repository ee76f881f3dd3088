// The codec of the two text files (the configuration file and the location list):
// UTF-8 with a byte-order mark and CR LF line ends on write; on read also UTF-16LE by
// its mark, CR LF as LF, pieces of at most 511 units. The same bytes on every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace qev {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr std::size_t kPieceCapacity = 512;  // a piece of at most 511 units and its NUL

// Appends the UTF-8 bytes of count units of UTF-16 text, each LF as CR LF. A surrogate
// pair becomes one 4-byte character; a lone surrogate becomes U+FFFD.
void AppendUtf8Text(const char16_t* text, std::size_t count, std::string& out);

// A text file open for reading, decoded a few bytes at a time from a fixed buffer.
struct TextReader {
  platform::File file;
  std::uint64_t offset;  // of the first byte not yet in bytes[]
  std::uint64_t end;     // the size at the open: a file that grows, or never ends, stops there
  unsigned char bytes[256];
  std::size_t held, next;  // bytes[next..held) are not yet decoded
  bool utf16;
  bool failed;  // a read error: the text ends there
  char16_t pending[2];
  std::size_t pendingCount;  // units decoded ahead (a low surrogate, the unit after a CR)
};

// Opens a file for reading and recognises its mark. False when the file is missing,
// is a folder, cannot be read, or begins with the UTF-16 big-endian mark. Only the
// bytes the file had at the open are read.
bool OpenTextForReading(const char16_t* path, TextReader* reader);
// Reads the next piece: the units up to and including the next LF, at most 511, into
// piece[kPieceCapacity] with a NUL after them. Returns the count; 0 at the end or on
// error. A piece that a read error cut short is not returned.
std::size_t ReadTextPiece(TextReader* reader, char16_t* piece);
void CloseTextReader(TextReader* reader);

// The reader takes its bytes through this call: platform::ReadAt, unless a test puts
// one here that fails.
using ReadBytesAt = bool (*)(platform::File, std::uint64_t, void*, std::size_t, std::size_t*);
extern ReadBytesAt g_TextReadAt;

// A text file being written as UTF-8, each LF as CR LF, from a given byte offset.
struct TextWriter {
  platform::File file;
  std::uint64_t offset;  // where the next byte goes
  bool failed;           // a write went wrong; every later write is skipped
  char16_t heldHigh;     // a high surrogate that ended the last text, or 0
};

TextWriter StartTextWriter(platform::File file, std::uint64_t offset);
// Text as AppendUtf8Text encodes it. A high surrogate at its end is held back, so that
// a pair cut between two calls is written as one character; what comes next decides.
void WriteText(TextWriter* writer, const char16_t* text, std::size_t count);
// Bytes unchanged, after a held high surrogate as U+FFFD.
void WriteTextBytes(TextWriter* writer, const char* bytes, std::size_t count);
// Writes a held high surrogate as U+FFFD: the last call before the bytes are used.
void FinishText(TextWriter* writer);

}  // namespace qev
