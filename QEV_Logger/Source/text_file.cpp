// The text file codec: UTF-16 to the UTF-8 bytes of a file, and the bytes of a file
// (UTF-8 or, by its mark, UTF-16LE) back to pieces of UTF-16 text.
#include "text_file.h"

#include <new>

namespace qev {
namespace {

void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEnd = 0xFFFFFFFF;

// --- Bytes, from a buffer refilled at the file's next offset.

bool FillBytes(TextReader* r) {
  std::size_t got = 0;
  if (r->failed || !g_TextReadAt(r->file, r->offset, r->bytes, sizeof r->bytes, &got)) {
    r->failed = true;
    return false;
  }
  r->offset += got;
  r->held = got;
  r->next = 0;
  return got > 0;
}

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

struct Utf8Lead {
  int extra;           // continuation bytes that follow
  char32_t bits;       // the lead byte's share of the code point
  int low, high;       // the range of the first continuation byte
};

bool ReadLead(int lead, Utf8Lead* form) {
  if (lead >= 0xC2 && lead <= 0xDF) *form = {1, static_cast<char32_t>(lead & 0x1F), 0x80, 0xBF};
  else if (lead >= 0xE0 && lead <= 0xEF) *form = {2, static_cast<char32_t>(lead & 0x0F), lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF};
  else if (lead >= 0xF0 && lead <= 0xF4) *form = {3, static_cast<char32_t>(lead & 0x07), lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF};
  else return false;
  return true;
}

char32_t DecodeUtf8(TextReader* r) {
  int lead = TakeByte(r);
  if (lead < 0) return kEnd;
  if (lead < 0x80) return static_cast<char32_t>(lead);
  Utf8Lead form;
  if (!ReadLead(lead, &form)) return kReplacement;
  char32_t cp = form.bits;
  for (int k = 0; k < form.extra; ++k) {
    int b = PeekByte(r);
    if (b < (k == 0 ? form.low : 0x80) || b > (k == 0 ? form.high : 0xBF)) return kReplacement;  // b stays
    ++r->next;
    cp = (cp << 6) | static_cast<char32_t>(b & 0x3F);
  }
  return cp;
}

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
  if (cp >= 0x10000) {
    r->pending[r->pendingCount++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    cp = 0xD800 + ((cp - 0x10000) >> 10);
  }
  *unit = static_cast<char16_t>(cp);
  return true;
}

// CR LF becomes LF; any other CR stays.
bool NextUnit(TextReader* r, char16_t* unit) {
  if (!DecodeUnit(r, unit)) return false;
  char16_t after;
  if (*unit != u'\r' || !DecodeUnit(r, &after)) return true;
  if (after == u'\n')
    *unit = u'\n';
  else
    r->pending[r->pendingCount++] = after;
  return true;
}

bool StartsWith(const TextReader* r, const char* mark, std::size_t count) {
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
  for (std::size_t i = 0; i < count; ++i) {
    char16_t unit = text[i];
    if (unit == u'\n') {
      out += "\r\n";
    } else if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
      AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendCodePoint(out, (IsHighSurrogate(unit) || IsLowSurrogate(unit)) ? kReplacement : unit);
    }
  }
}

bool OpenTextForReading(const char16_t* path, TextReader* reader) {
  *reader = TextReader{};
  reader->file = platform::OpenForReading(path);
  if (reader->file == platform::kInvalidFile) return false;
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
