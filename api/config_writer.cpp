// kx_ConfigureQEVLogging: rewrites a folder's configuration file. The new content is
// built in a temporary file, and the old bytes are kept in another, so that a write
// that fails half way (a full disk) puts the old file back whole and reports 501.
#include "config_writer.h"

#include "QEV_Logger.h"
#include "config_content.h"
#include "platform/platform.h"
#include "wide_text.h"

namespace qev {
namespace {

using platform::File;
using platform::kInvalidFile;

constexpr std::size_t kMaxFolder = 255;
constexpr std::size_t kPathCapacity = kMaxFolder + 20;  // the folder and "/QEV_Log_Config.txt"

// A kept piece is written as read. A piece cut after 511 units whose rest is dropped,
// or a last line without its line end, gets one, so that no setting line is joined
// to a comment; a kept rest continues its line as before. A NUL ends what is written
// of a piece, but not its line: the line end after it stays, so the next line is not
// joined to this one.
void TakePiece(TextWriter* out, const char16_t* piece, std::size_t count, bool* lineOpen) {
  if (!KeepsPiece(piece)) {
    if (*lineOpen) WriteText(out, u"\n", 1);
    *lineOpen = false;
    return;
  }
  std::size_t length = WideLength(piece, count);
  WriteText(out, piece, length);
  bool endsLine = piece[count - 1] == u'\n';
  if (endsLine && length < count) WriteText(out, u"\n", 1);
  *lineOpen = !endsLine;
}

// The mark and the kept pieces of the old file. False when the old file cannot be
// read to its end or the temporary file cannot be written.
bool WriteKeptPieces(const char16_t* path, File kept) {
  TextReader reader;
  if (!OpenTextForReading(path, &reader)) return false;
  TextWriter out = StartTextWriter(kept, 0);
  WriteTextBytes(&out, kUtf8Mark, 3);
  char16_t piece[kPieceCapacity];
  bool lineOpen = false;
  while (std::size_t count = ReadTextPiece(&reader, piece)) TakePiece(&out, piece, count, &lineOpen);
  if (lineOpen) WriteText(&out, u"\n", 1);
  FinishText(&out);
  bool readWhole = !reader.failed;
  CloseTextReader(&reader);
  return readWhole && !out.failed;
}

// Copies all of from into to at its start; *copied is the count. False on any error.
bool CopyBytes(File from, File to, std::uint64_t* copied) {
  unsigned char buffer[2 * kPieceCapacity];
  std::uint64_t at = 0;
  std::size_t got = 0;
  while (platform::ReadAt(from, at, buffer, sizeof buffer, &got)) {
    if (got == 0) {
      *copied = at;
      return true;
    }
    if (!platform::WriteAt(to, at, buffer, got)) return false;
    at += got;
  }
  return false;
}

bool BackUp(const char16_t* path, File backup, std::uint64_t* oldLength) {
  File old = platform::OpenForReading(path);
  if (old == kInvalidFile) return false;
  bool copied = CopyBytes(old, backup, oldLength);
  platform::CloseFile(old);
  return copied;
}

bool WriteNewContent(File config, File kept, const NewSettings& settings) {
  std::uint64_t keptLength = 0;
  if (!CopyBytes(kept, config, &keptLength)) return false;
  TextWriter out = StartTextWriter(config, keptLength);
  WriteSettingLines(&out, settings);
  return !out.failed && platform::TruncateFile(config, out.offset);
}

// Opening for writing is also the test that the file may be written. The old bytes
// are copied aside first; when the new ones cannot all be written they go back.
bool ReplaceContent(const char16_t* path, File kept, const NewSettings& settings) {
  File config = platform::OpenForWriting(path);
  if (config == kInvalidFile) return false;
  File backup = platform::CreateTemporaryFile();
  std::uint64_t oldLength = 0, restored = 0;
  bool done = backup != kInvalidFile && BackUp(path, backup, &oldLength);
  if (done && !WriteNewContent(config, kept, settings)) {
    done = false;  // if even the old bytes cannot go back, nothing more can be done
    if (CopyBytes(backup, config, &restored)) platform::TruncateFile(config, oldLength);
  }
  platform::CloseFile(backup);
  platform::CloseFile(config);
  return done;
}

}  // namespace

std::int32_t RewriteLogConfig(const char16_t* folder, const char16_t* location, const char16_t* product,
                              const char16_t* version, std::int32_t size, std::int32_t logLevel,
                              std::int32_t traceLevel, std::int32_t maxFiles, std::int32_t enableLogging,
                              std::int32_t enableTracing) {
  if (folder == nullptr || WideLength(folder, kMaxFolder + 1) > kMaxFolder) return kConfigureFailed;
  char16_t path[kPathCapacity];
  JoinWide(path, kPathCapacity, folder, u"\\QEV_Log_Config.txt");
  if (!platform::PathExists(path)) return kConfigureFailed;
  File kept = platform::CreateTemporaryFile();
  if (kept == kInvalidFile) return kConfigureFailed;
  JoinWide(path, kPathCapacity, folder, u"/QEV_Log_Config.txt");
  NewSettings settings{location, product, version, size, logLevel, traceLevel, maxFiles, enableLogging, enableTracing};
  bool done = WriteKeptPieces(path, kept) && ReplaceContent(path, kept, settings);
  platform::CloseFile(kept);
  return done ? 0 : kConfigureFailed;
}

}  // namespace qev

extern "C" QEV_API int kx_ConfigureQEVLogging(const QEV_WChar* folder, const QEV_WChar* location,
                                              const QEV_WChar* product, const QEV_WChar* version, int size,
                                              int logLevel, int traceLevel, int maxFiles, int enableLogging,
                                              int enableTracing) {
  auto wide = [](const QEV_WChar* text) { return reinterpret_cast<const char16_t*>(text); };
  return qev::RewriteLogConfig(wide(folder), wide(location), wide(product), wide(version), size, logLevel,
                               traceLevel, maxFiles, enableLogging, enableTracing);
}
