// The log file life cycle: naming, numbering, creation and the header.
#include "log_file.h"

#include <cstring>

#include "logger_state.h"
#include "record_format.h"
#include "time_stamp.h"
#include "wide_text.h"

namespace qev {
namespace {

constexpr std::size_t kNameCapacity = 256;

// FormatDecimal adds no NUL, so the text is ended here before AppendWide reads it. 24 units are
// enough for the longest value, 19 digits and a sign.
void AppendNumber(char16_t* out, std::size_t capacity, long long value) {
  char digits[24];
  std::size_t n = FormatDecimal(value, digits);
  char16_t text[24];
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(digits[i]);
  text[n] = 0;
  AppendWide(out, capacity, text);
}

// Overflow is sticky: once a piece does not fit, the result is capacity + 1, and every later call
// fails the same test, so a short piece cannot land after a gap.
std::size_t AppendBytes(char* out, std::size_t at, std::size_t capacity, const char* bytes, std::size_t count) {
  if (at + count > capacity) return capacity + 1;
  std::memcpy(out + at, bytes, count);
  return at + count;
}

}  // namespace

void FormatLogFileName(const char16_t* location, const char16_t* product, const char16_t* version,
                       unsigned processId, int fileNumber, char16_t* out) {
  out[0] = 0;
  AppendWide(out, kNameCapacity, location);
  AppendWide(out, kNameCapacity, u"/QEV_API_Log_");
  AppendWide(out, kNameCapacity, product);
  AppendWide(out, kNameCapacity, u"_");
  AppendWide(out, kNameCapacity, version);
  AppendWide(out, kNameCapacity, u"_");
  // The cast makes an id above 2147483647 print as negative: 4294967295 becomes "-1".
  AppendNumber(out, kNameCapacity, static_cast<int>(processId));  // "%d"
  AppendWide(out, kNameCapacity, u"_");
  AppendNumber(out, kNameCapacity, fileNumber);
  AppendWide(out, kNameCapacity, u".xml");
}

// Changes both buffers in place: "My App" and "1.2.3" become "My_App" and "1_2_3".
void ToNameForm(char16_t* product, char16_t* version) {
  ReplaceUnit(product, u' ', u'_');
  ReplaceUnit(version, u'.', u'_');
}

// Every "_" is turned, including one that was there before ToNameForm ran.
void ToDisplayForm(char16_t* product, char16_t* version) {
  ReplaceUnit(product, u'_', u' ');
  ReplaceUnit(version, u'_', u'.');
}

std::size_t ComposeHeader(const char16_t* product, const char16_t* version, const char* timeStamp, char* out,
                          std::size_t capacity) {
  char narrowProduct[kProductCapacity];
  char narrowVersion[kVersionCapacity];
  std::size_t productLength = NarrowForLog(product, narrowProduct, sizeof narrowProduct);
  std::size_t versionLength = NarrowForLog(version, narrowVersion, sizeof narrowVersion);
  struct Piece {
    const char* bytes;
    // Without the NUL, and counted by hand for the fixed pieces: a changed literal needs its count
    // changed too.
    std::size_t count;
  } pieces[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 39},
      {"<?xml-stylesheet type=\"text/xsl\" href=\"QEV_Log.xsl\"?>\n", 54},
      {"<QEV_Log>\n", 10},
      {"<Product>", 9},
      {narrowProduct, productLength},
      {"</Product>\n", 11},
      {"<Version>", 9},
      {narrowVersion, versionLength},
      {"</Version>\n", 11},
      {"<TimeStamp>", 11},
      {timeStamp, std::strlen(timeStamp)},
      {"</TimeStamp>\n", 13},
      {"</QEV_Log>\n", 11},
  };
  std::size_t at = 0;
  for (const Piece& piece : pieces) at = AppendBytes(out, at, capacity, piece.bytes, piece.count);
  return at > capacity ? 0 : at;
}

// With maxFiles 3, a start from 0 gives 1, 2, 3, 1; with maxFiles 1 the number stays 1.
int NextFileNumber(int current, int maxFiles) { return current == maxFiles ? 1 : current + 1; }

bool LogFileOpen() { return g_State.LogFile != kNoLogFile && g_State.LogFile != platform::kInvalidFile; }

void LeaveInheritedLogFile() {
  std::uint64_t forks = platform::ForksAsChild();
  if (forks == g_State.LogFileForks) return;
  g_State.LogFileForks = forks;
  // Our copy only: the lock on the file belongs to the description the parent holds.
  if (LogFileOpen()) platform::CloseFile(g_State.LogFile);
  g_State.LogFile = kNoLogFile;
  // 0 makes NextFileNumber give 1 for the child's first file.
  g_State.FileNumber = 0;
  g_State.ProcessId = platform::CurrentProcessId();
  ForgetLogFileSize();
}

int OpenNextLogFile() {
  // Must precede the open test: an inherited handle would pass it and keep the child in its
  // parent's file.
  LeaveInheritedLogFile();
  if (LogFileOpen()) return 1;
  // The number moves on before the creation, so after a failed one the next attempt uses the next
  // number.
  g_State.FileNumber = NextFileNumber(g_State.FileNumber, g_Settings.MaxFiles);
  char16_t name[kNameCapacity];
  FormatLogFileName(g_Settings.Location, g_Settings.Product, g_Settings.Version, g_State.ProcessId,
                    g_State.FileNumber, name);
  g_State.LogFile = platform::CreateLogFile(name);
  ForgetLogFileSize();
  return LogFileOpen() ? 1 : 0;
}

bool WriteLogHeader() {
  char stamp[kTimeStampCapacity];
  FormatLogTimeStamp(stamp);
  // The fixed pieces take 178 bytes, which leaves 334 for the product, the version and the time
  // stamp.
  char header[512];
  std::size_t length = ComposeHeader(g_Settings.Product, g_Settings.Version, stamp, header, sizeof header);
  if (length == 0) return false;
  // One write: a header that does not land whole is taken back, so the file is
  // either empty or a complete document.
  if (platform::WriteAt(g_State.LogFile, 0, header, length)) {
    NoteLogFileSize(length);
    return true;
  }
  // After a failed write the remembered size can't be relied on, so the next CurrentLogFileSize
  // asks the system.
  ForgetLogFileSize();
  platform::TruncateFile(g_State.LogFile, 0);
  return false;
}

bool CurrentLogFileSize(std::uint64_t* size) {
  if (g_State.LogFileSizeKnown != 0) {
    *size = g_State.LogFileSize;
    return true;
  }
  if (!platform::GetFileSize(g_State.LogFile, size)) return false;
  NoteLogFileSize(*size);
  return true;
}

void NoteLogFileSize(std::uint64_t size) {
  g_State.LogFileSize = size;
  g_State.LogFileSizeKnown = 1;
}

void ForgetLogFileSize() { g_State.LogFileSizeKnown = 0; }

// The order matters: OpenNextLogFile builds the file name from the name form, while WriteLogHeader
// needs the display form back.
void StartLogFile() {
  ToNameForm(g_Settings.Product, g_Settings.Version);
  if (OpenNextLogFile() == 0) return;
  ToDisplayForm(g_Settings.Product, g_Settings.Version);
  std::uint64_t size = 0;
  // A file kept open through a re-read already has content, and a header written at offset 0 would
  // overwrite it; an unknown size is treated the same way.
  if (!CurrentLogFileSize(&size) || size != 0) return;
  WriteLogHeader();
}

}  // namespace qev
