// The bytes of one record, composed in memory so that it reaches the file in one write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decimal_text.h"
#include "logger_state.h"

namespace qev {

enum LogSeverity : std::int32_t {
  Event = -1,
  Fatal = 1,
  Error = 2,
  Warning = 3,
  Info = 4,
  Trace_Min = 5,
  Trace_Max = 6,
};

struct RecordFields {
  const char* sourceFile;
  std::int32_t line;
  const char* eventName;
  const char* messageId;
  std::int32_t kind;
  const char* text;
  const char* description;
  const char* userAction;
};

constexpr std::size_t kSourceTextCapacity = 64;
constexpr char kClosingLine[] = "</QEV_Log>\n";
constexpr std::size_t kClosingLineLength = 11;

// A content of the record with its length; bytes is null when its element is left out.
struct Content {
  const char* bytes;
  std::size_t length;
};

// A thread id as "%d" text, in a buffer that a copy of fixed length takes whole.
struct ThreadIdText {
  char digits[16];
  std::size_t length;
};
ThreadIdText FormatThreadId(std::uint32_t threadId);

// Every piece of one record, each measured once, and the length they come to.
struct RecordLayout {
  std::int32_t kind;
  ThreadIdText threadId;
  Decimal elapsedMs;  // log records only
  char source[kSourceTextCapacity];
  Content sourceText;  // trace records only
  Content event, id, text, description, userAction;
  std::size_t length;
};

// "name:line" of the part after the last "\" or "/", cut to 63 bytes.
std::size_t FormatSourceText(const char* sourceFile, std::int32_t line, char* out);
// Log records (Fatal to Info) are the ones that carry the elapsed time.
inline bool IsLogKind(std::int32_t kind) { return kind >= Fatal && kind <= Info; }
// Whether the settings let a record of this kind through.
bool KindAdmitted(std::int32_t kind, const LogSettings& settings);
// Whether the arguments its kind needs are there.
bool HasRequiredFields(const RecordFields& record);
// The pieces of the record's lines and the closing line, for a record with its required fields.
void LayOutRecord(const RecordFields& record, const ThreadIdText& threadId, std::int64_t elapsedMs,
                  RecordLayout* layout);
// Writes layout.length bytes into out.
void PutRecord(const RecordLayout& layout, char* out);
// Writes the record's lines and the closing line into out when they fit;
// returns the length they need either way.
std::size_t ComposeRecord(const RecordFields& record, std::uint32_t threadId, std::int64_t elapsedMs, char* out,
                          std::size_t capacity);

}  // namespace qev
