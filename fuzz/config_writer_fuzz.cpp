// Fuzz target: the configuration writer's rewrite. Old file bytes and the nine
// arguments in; what the writer writes, the reader reads back as the written settings
// where they were within the writer's bounds (the defaults elsewhere), and the old
// file's whole comment lines survive in order. A failed rewrite leaves the old bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_content.h"
#include "config_line.h"
#include "config_reader.h"
#include "config_writer.h"
#include "fuzz_support.h"
#include "logger_state.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using qev::g_Settings;

std::optional<std::u16string> TakeText(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return std::nullopt;
  std::string bytes = in.ConsumeRandomLengthString(600);
  std::u16string text = fuzz::UnitsOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return text.substr(0, text.find(u'\0'));  // the writer sees the text up to its NUL
}

std::int32_t TakeNumber(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-1, 7) : in.ConsumeIntegral<std::int32_t>();
}

// The whole lines among the kept pieces of a file, as the codec reads them: pieces
// that end with a line end and follow one.
std::vector<std::u16string> KeptLines(const fs::path& path) {
  std::vector<std::u16string> lines;
  qev::TextReader reader;
  if (!qev::OpenTextForReading(fuzz::WidePath(path).c_str(), &reader)) return lines;
  char16_t piece[qev::kPieceCapacity];
  bool lineStart = true;
  while (std::size_t count = qev::ReadTextPiece(&reader, piece)) {
    // A NUL ends a piece for the writer too: the rest of such a line is not kept.
    bool lineEnd = piece[count - 1] == u'\n' && fuzz::TerminatedLength(piece, count) == count;
    if (lineStart && lineEnd && qev::KeepsPiece(piece)) lines.push_back(fuzz::WithoutLoneSurrogates(piece));
    lineStart = lineEnd;
  }
  qev::CloseTextReader(&reader);
  return lines;
}

// What the reader makes of "Key = value": the spaces after "=" skipped, quotes dropped,
// and for a name every character but a letter or digit as "_". Nothing for an empty value.
std::u16string AsRead(const std::u16string& written, bool isName) {
  std::u16string value;
  std::size_t start = written.find_first_not_of(u' ');
  for (std::size_t i = start == std::u16string::npos ? written.size() : start; i < written.size(); ++i) {
    if (written[i] == u'"') continue;
    value += (isName && !qev::IsNameCharacter(written[i])) ? u'_' : written[i];
  }
  return value;
}

struct Arguments {
  std::optional<std::u16string> location, product, version;
  std::int32_t size, logLevel, traceLevel, maxFiles, enableLogging, enableTracing;
};

// A line end inside a value starts a line of its own: such a rewrite is not compared.
bool HoldsLineEnd(const std::optional<std::u16string>& text) {
  return text && text->find(u'\n') != std::u16string::npos;
}

void CheckText(const char16_t* field, const std::optional<std::u16string>& written, std::size_t longest, bool isName,
               const std::u16string& fallback, const char* what) {
  std::u16string expected = fallback;
  if (written && written->size() <= longest) {
    std::u16string read = AsRead(fuzz::WithoutLoneSurrogates(*written), isName);
    if (!read.empty()) expected = read;
  }
  FUZZ_CHECK(field == expected, std::string(what) + " read back as " + fuzz::Printable(field) + ", expected " +
                                    fuzz::Printable(expected));
}

void CheckNumber(std::int32_t read, std::int32_t written, std::int32_t lowest, std::int32_t highest,
                 std::int32_t fallback, const char* what) {
  std::int32_t expected = written >= lowest && written <= highest ? written : fallback;
  FUZZ_CHECK(read == expected, std::string(what) + " read back as " + std::to_string(read) + ", written " +
                                   std::to_string(written));
}

void CheckReadBack(const Arguments& a, const std::u16string& folder, const std::u16string& cwd) {
  std::int32_t found = 0;
  qev::ReadLogConfig(folder.c_str(), &found);
  // A location is taken only when it names something, or could be made as a folder.
  std::u16string location = cwd;
  if (a.location && a.location->size() < qev::kMaxLocation) {
    std::u16string read = AsRead(fuzz::WithoutLoneSurrogates(*a.location), false);
    if (!read.empty() && qev::platform::PathExists(read.c_str())) location = read;
  }
  FUZZ_CHECK(g_Settings.Location == location, "Location read back as " + fuzz::Printable(g_Settings.Location) +
                                                  ", expected " + fuzz::Printable(location));
  CheckText(g_Settings.Product, a.product, qev::kMaxProduct, true, u"Sample", "Product");
  CheckText(g_Settings.Version, a.version, qev::kMaxVersion - 1, true, u"1_0", "Version");
  constexpr std::int32_t kAny = 2147483647;
  CheckNumber(g_Settings.Size, a.size, 1, kAny, 30, "Size");
  CheckNumber(g_Settings.LogLevel, a.logLevel, 1, 4, 2, "LogLevel");
  CheckNumber(g_Settings.TraceLevel, a.traceLevel, 5, 6, 5, "TraceLevel");
  CheckNumber(g_Settings.MaxFiles, a.maxFiles, 1, kAny, 5, "MaxFiles");
  CheckNumber(g_Settings.EnableLogging, a.enableLogging, 0, 1, 1, "EnableLogging");
  CheckNumber(g_Settings.EnableTracing, a.enableTracing, 0, 1, 0, "EnableTracing");
}

void CheckCommentsKept(const std::vector<std::u16string>& before, const fs::path& file) {
  std::vector<std::u16string> after = KeptLines(file);
  std::size_t next = 0;
  for (const std::u16string& line : after)
    if (next < before.size() && line == before[next]) ++next;
  FUZZ_CHECK(next == before.size(), "kept line lost: " + fuzz::Printable(before[next]));
}

const char16_t* Text(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folderPath = fuzz::Scratch() / "config";
  static const std::u16string folder = fuzz::WidePath(folderPath), cwd = fuzz::WidePath(fuzz::Scratch());
  FuzzedDataProvider in(data, size);
  Arguments a{TakeText(in), TakeText(in), TakeText(in), TakeNumber(in), TakeNumber(in),
              TakeNumber(in), TakeNumber(in), TakeNumber(in), TakeNumber(in)};
  std::string old = in.ConsumeRemainingBytesAsString();
  fs::path file = folderPath / "QEV_Log_Config.txt";
  fs::create_directories(folderPath);
  fuzz::WriteFile(file, reinterpret_cast<const std::uint8_t*>(old.data()), old.size());
  std::vector<std::u16string> keptBefore = KeptLines(file);
  std::int32_t result = qev::RewriteLogConfig(folder.c_str(), Text(a.location), Text(a.product), Text(a.version),
                                              a.size, a.logLevel, a.traceLevel, a.maxFiles, a.enableLogging,
                                              a.enableTracing);
  if (result != 0) {
    FUZZ_CHECK(result == qev::kConfigureFailed, std::to_string(result));
    FUZZ_CHECK(fuzz::ReadFile(file) == old, "a failed rewrite changed the file");
  } else {
    CheckCommentsKept(keptBefore, file);
    if (!HoldsLineEnd(a.location) && !HoldsLineEnd(a.product) && !HoldsLineEnd(a.version)) CheckReadBack(a, folder, cwd);
  }
  fuzz::RemoveMadeFolders();
  return 0;
}
