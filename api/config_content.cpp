// The keep-or-drop test of an old piece, the nine setting lines of a rewrite, and the
// new file written out from the kept pieces and those lines.
#include "config_content.h"

#include <algorithm>

#include "logger_state.h"
#include "wide_text.h"

namespace qev {
namespace {

// When unit does not occur, this is the length of the piece, so KeepsPiece also keeps a one-unit
// last line without a line end.
std::size_t UnitsBefore(const char16_t* piece, char16_t unit) {
  std::size_t n = 0;
  while (piece[n] != 0 && piece[n] != unit) ++n;
  return n;
}

// Location and version are written only below the reader's limits (255 and 15).
void WriteStringLine(TextWriter* out, const char16_t* key, const char16_t* value, std::size_t longest) {
  WriteText(out, key, WideLength(key, 32));
  if (value == nullptr) return;
  // Counting one past the limit is enough to tell a value that is too long. Such a value is left
  // out, not cut, and the key stands alone as it does for null.
  std::size_t length = WideLength(value, longest + 1);
  if (length <= longest) WriteText(out, value, length);
}

void WriteNumberLine(TextWriter* out, const char16_t* key, std::int32_t value, std::int32_t lowest,
                     std::int32_t highest) {
  WriteText(out, key, WideLength(key, 32));
  if (value < lowest || value > highest) return;  // never negative past this
  // Room for the ten digits of 2147483647, the highest bound in use.
  char digits[12];
  std::size_t n = sizeof digits;
  // Digits are filled in from the end of the buffer, lowest first: 40 leaves n at 10 and writes
  // two bytes. Testing after the step lets 0 come out as "0".
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  WriteTextBytes(out, digits + n, sizeof digits - n);
}

}  // namespace

// "#x" and "x#" stay, while "ab" with its line end is dropped, since two units stand before the
// line end.
bool KeepsPiece(const char16_t* piece) { return UnitsBefore(piece, u'#') <= 1 || UnitsBefore(piece, u'\n') <= 1; }

void WriteSettingLines(TextWriter* out, const NewSettings& s) {
  constexpr std::int32_t kAny = 2147483647;
  const struct {
    const char16_t* key;
    std::int32_t value, lowest, highest;
  } numbers[] = {
      {u"Size = ", s.size, 1, kAny},           {u"LogLevel = ", s.logLevel, 1, 4},
      {u"TraceLevel = ", s.traceLevel, 5, 6},  {u"MaxFiles = ", s.maxFiles, 1, kAny},
      {u"EnableLogging = ", s.enableLogging, 0, 1}, {u"EnableTracing = ", s.enableTracing, 0, 1},
  };
  WriteStringLine(out, u"Location = ", s.location, kMaxLocation - 1);
  WriteText(out, u"\n", 1);
  WriteStringLine(out, u"Product = ", s.product, kMaxProduct);
  WriteText(out, u"\n", 1);
  WriteStringLine(out, u"Version = ", s.version, kMaxVersion - 1);
  for (const auto& line : numbers) {
    WriteText(out, u"\n", 1);
    WriteNumberLine(out, line.key, line.value, line.lowest, line.highest);
  }
  FinishText(out);
}

// Only as far as the size at the start: an old file that another program keeps
// appending to would otherwise be copied for ever.
bool CopyBytes(platform::File from, platform::File to, std::uint64_t* copied) {
  unsigned char buffer[2 * kPieceCapacity];
  std::uint64_t at = 0, end = 0;
  std::size_t got = 0;
  if (!platform::GetFileSize(from, &end)) return false;
  while (platform::ReadAt(from, at, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(end - at, sizeof buffer)), &got)) {
    if (got == 0) {
      *copied = at;
      return true;
    }
    if (!platform::WriteAt(to, at, buffer, got)) return false;
    at += got;
  }
  return false;
}

bool WriteNewContent(platform::File out, platform::File kept, const NewSettings& settings) {
  std::uint64_t keptLength = 0;
  if (!CopyBytes(kept, out, &keptLength)) return false;
  TextWriter writer = StartTextWriter(out, keptLength);
  WriteSettingLines(&writer, settings);
  return !writer.failed && platform::TruncateFile(out, writer.offset);
}

}  // namespace qev
