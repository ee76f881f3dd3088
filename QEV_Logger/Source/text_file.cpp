// The text file codec: UTF-16 to the UTF-8 bytes of a file, and the bytes of a file
// (UTF-8 or, by its mark, UTF-16LE) back to pieces of UTF-16 text.
#include "text_file.h"

#include <new>

#include "utf_codec.h"

namespace qev {
namespace {

using utf::IsHighSurrogate;
using utf::IsLowSurrogate;
using utf::kEnd;
using utf::kReplacement;

// --- Bytes, from a buffer refilled at the file's next offset.

bool FillBytes(TextReader* r) {
  if (r->failed || r->offset >= r->end) return false;
  std::size_t got = 0, room = sizeof r->bytes;
  if (r->end - r->offset < room) room = static_cast<std::size_t>(r->end - r->offset);
  if (!g_TextReadAt(r->file, r->offset, r->bytes, room, &got)) {
    r->failed = true;
    return false;
  }
  r->offset += got;
  r->held = got;
  r->next = 0;
  return got > 0;
}

// Bytes come back as 0 to 255, which leaves -1 free to mean that nothing more can be read.
int PeekByte(TextReader* r) {
  if (r->next == r->held && !FillBytes(r)) return -1;
  return r->bytes[r->next];
}

int TakeByte(TextReader* r) {
  int b = PeekByte(r);
  if (b >= 0) ++r->next;
  return b;
}

// --- Code points. Invalid UTF-8 gives one U+FFFD for each maximal invalid part.

// The reader's bytes as the codec's byte source.
struct ReaderBytes {
  TextReader* reader;
  int Peek() const { return PeekByte(reader); }
  void Skip() const { ++reader->next; }
};

char32_t DecodeUtf8(TextReader* r) {
  ReaderBytes bytes{r};
  return utf::TakeUtf8(bytes);
}

// Returns one unit, not a whole code point: surrogates pass through singly, and the result is
// always below 0x10000, so DecodeUnit never splits it.
char32_t DecodeUtf16Le(TextReader* r) {
  int low = TakeByte(r);
  if (low < 0) return kEnd;
  int high = TakeByte(r);
  if (high < 0) return kReplacement;  // a lone last byte
  return static_cast<char32_t>(low | (high << 8));
}

// --- UTF-16 units. Units decoded ahead wait on a small stack, the next one on top.

bool DecodeUnit(TextReader* r, char16_t* unit) {
  if (r->pendingCount > 0) {
    *unit = r->pending[--r->pendingCount];
    return true;
  }
  char32_t cp = r->utf16 ? DecodeUtf16Le(r) : DecodeUtf8(r);
  if (cp == kEnd) return false;
  char16_t units[2];
  if (utf::PutUtf16(cp, units) == 2) r->pending[r->pendingCount++] = units[1];
  *unit = units[0];
  return true;
}

// CR LF becomes LF; any other CR stays.
bool NextUnit(TextReader* r, char16_t* unit) {
  if (!DecodeUnit(r, unit)) return false;
  char16_t after;
  // A CR that ends the text has no unit after it and is returned as it is.
  if (*unit != u'\r' || !DecodeUnit(r, &after)) return true;
  if (after == u'\n')
    *unit = u'\n';
  else
    r->pending[r->pendingCount++] = after;
  return true;
}

bool StartsWith(const TextReader* r, const char* mark, std::size_t count) {
  // Looks only at the buffer's first fill, so it must run before anything is decoded; a file
  // shorter than the mark cannot match.
  if (r->held < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (r->bytes[i] != static_cast<unsigned char>(mark[i])) return false;
  return true;
}

void PutBytes(TextWriter* writer, const char* bytes, std::size_t count) {
  if (writer->failed || count == 0) return;
  if (!platform::WriteAt(writer->file, writer->offset, bytes, count)) {
    writer->failed = true;
    return;
  }
  writer->offset += count;
}

// A held high surrogate, joined with the next unit when that is its low half. Gives
// the units of the new text it used: 1 or 0.
std::size_t TakeHeldHigh(TextWriter* writer, char16_t next, std::string& bytes) {
  if (writer->heldHigh == 0) return 0;
  char16_t pair[2] = {writer->heldHigh, next};
  std::size_t used = IsLowSurrogate(next) ? 1 : 0;
  writer->heldHigh = 0;
  AppendUtf8Text(pair, 1 + used, bytes);
  return used;
}

}  // namespace

ReadBytesAt g_TextReadAt = platform::ReadAt;

void AppendUtf8Text(const char16_t* text, std::size_t count, std::string& out) {
  char bytes[4];
  for (std::size_t at = 0; at < count;) {
    if (text[at] == u'\n') {
      out += "\r\n";
      ++at;
      continue;
    }
    out.append(bytes, utf::PutUtf8(utf::TakeUtf16(text, count, &at), bytes));
  }
}

bool OpenTextForReading(const char16_t* path, TextReader* reader) {
  *reader = TextReader{};
  reader->file = platform::OpenForReading(path);
  if (reader->file == platform::kInvalidFile) return false;
  if (!platform::GetFileSize(reader->file, &reader->end)) reader->failed = true;
  FillBytes(reader);
  if (reader->failed || StartsWith(reader, "\xFE\xFF", 2)) {
    CloseTextReader(reader);
    return false;
  }
  if (StartsWith(reader, "\xFF\xFE", 2)) {
    reader->utf16 = true;
    reader->next = 2;
  } else if (StartsWith(reader, kUtf8Mark, 3)) {
    reader->next = 3;
  }
  return true;
}

std::size_t ReadTextPiece(TextReader* reader, char16_t* piece) {
  std::size_t n = 0;
  char16_t unit;
  while (n < kPieceCapacity - 1 && NextUnit(reader, &unit)) {
    piece[n++] = unit;
    if (unit == u'\n') break;
  }
  if (reader->failed) n = 0;  // the line was cut short: none of it counts
  piece[n] = 0;
  return n;
}

void CloseTextReader(TextReader* reader) {
  platform::CloseFile(reader->file);
  reader->file = platform::kInvalidFile;
}

TextWriter StartTextWriter(platform::File file, std::uint64_t offset) { return TextWriter{file, offset, false, 0}; }

void FinishText(TextWriter* writer) {
  if (writer->heldHigh == 0) return;
  writer->heldHigh = 0;
  PutBytes(writer, "\xEF\xBF\xBD", 3);
}

void WriteTextBytes(TextWriter* writer, const char* bytes, std::size_t count) {
  FinishText(writer);
  PutBytes(writer, bytes, count);
}

// The bytes are gathered on the heap: a text they cannot be had for fails the writer,
// as a failed write does.
void WriteText(TextWriter* writer, const char16_t* text, std::size_t count) {
  if (count == 0) return;
  std::string bytes;
  try {
    std::size_t used = TakeHeldHigh(writer, text[0], bytes);
    text += used;
    count -= used;
    if (count > 0 && IsHighSurrogate(text[count - 1])) writer->heldHigh = text[--count];
    AppendUtf8Text(text, count, bytes);
  } catch (const std::bad_alloc&) {
    writer->failed = true;
    return;
  }
  PutBytes(writer, bytes.data(), bytes.size());
}

}  // namespace qev
