// kx_ConfigureQEVLogging: rewrites a folder's configuration file. The kept lines of the
// old file are gathered in a temporary file first; the new file then replaces the old
// one in one step, or, where that cannot be, is written over it in place.
#include "config_writer.h"

#include "QEV_Logger.h"
#include "config_content.h"
#include "config_in_place.h"
#include "config_replace.h"
#include "host_entry.h"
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

// Opening for writing is the test that the file may be written at all. The new content
// then takes the old file's place whole; it is written over the old bytes only where no
// new file can go beside them or the replace is refused.
bool ReplaceContent(const char16_t* path, File kept, const NewSettings& settings) {
  File config = platform::OpenForWriting(path);
  if (config == kInvalidFile) return false;
  platform::CloseFile(config);  // on Windows a handle of ours would refuse the replace
  switch (ReplaceWhole(path, kept, settings)) {
    case ReplaceResult::Replaced: return true;
    case ReplaceResult::Failed: return false;
    case ReplaceResult::Refused: break;
  }
  return RewriteInPlace(path, kept, settings);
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
  qev::HostCall call = qev::EnterLibrary();
  if (!call.entered) return qev::kConfigureFailed;
  auto wide = [](const QEV_WChar* text) { return reinterpret_cast<const char16_t*>(text); };
  int result = qev::RewriteLogConfig(wide(folder), wide(location), wide(product), wide(version), size, logLevel,
                                     traceLevel, maxFiles, enableLogging, enableTracing);
  qev::LeaveLibrary(call);
  return result;
}
