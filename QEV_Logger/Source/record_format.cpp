// Record bytes by kind: which elements a record carries and in what order.
#include "record_format.h"

#include <cstring>

namespace qev {
namespace {

// An element's two tags. Held in constants, so that their copies have lengths known
// when compiling and need no call.
struct Element {
  const char* open;
  std::size_t openLength;
  const char* close;
  std::size_t closeLength;
};

template <std::size_t O, std::size_t C>
constexpr Element Tags(const char (&open)[O], const char (&close)[C]) {
  return {open, O - 1, close, C - 1};
}

constexpr Element kRecord = Tags("<Record>\n", "</Record>\n</QEV_Log>\n");
constexpr Element kThreadId = Tags("<Thread_Id>", "</Thread_Id>\n");
constexpr Element kTimeInMs = Tags("<TimeInMS>", "</TimeInMS>\n");
constexpr Element kSource = Tags("<Source>", "</Source>\n");
constexpr Element kEvent = Tags("<Event>", "</Event>\n");
constexpr Element kId = Tags("<Id>", "</Id>\n");
constexpr Element kSeverity = Tags("<Severity>", "</Severity>\n");
constexpr Element kText = Tags("<Text>", "</Text>\n");
constexpr Element kDesc = Tags("<Desc>", "</Desc>\n");
constexpr Element kUserAction = Tags("<UserAction>", "</UserAction>\n");

// Each text padded to 8 bytes: PutSeverity copies all 8, and the closing tag written
// after it covers the padding.
constexpr char kSeverityTexts[][8] = {"Fatal", "Error", "Warning", "Info"};
constexpr std::size_t kSeverityLengths[] = {5, 5, 7, 4};

char* Put(char* out, const char* bytes, std::size_t count) {
  std::memcpy(out, bytes, count);
  return out + count;
}

// The element is a template argument, so that its tags' lengths stay constants even
// where the compiler does not inline the call.
template <const Element& element>
char* PutElement(char* out, const Content& content) {
  out = Put(out, element.open, element.openLength);
  out = Put(out, content.bytes, content.length);
  return Put(out, element.close, element.closeLength);
}

template <const Element& element>
char* PutNumberElement(char* out, const Decimal& number) {
  out = Put(out, element.open, element.openLength);
  out = PutDecimal(out, number);
  return Put(out, element.close, element.closeLength);
}

// All 16 bytes of the buffer: the closing tag and the record's last lines, 34 bytes at
// least, are written after the digits and cover the rest.
char* PutThreadId(char* out, const ThreadIdText& id) {
  out = Put(out, kThreadId.open, kThreadId.openLength);
  std::memcpy(out, id.digits, sizeof id.digits);
  out += id.length;
  return Put(out, kThreadId.close, kThreadId.closeLength);
}

char* PutSeverity(char* out, std::int32_t kind) {
  out = Put(out, kSeverity.open, kSeverity.openLength);
  std::memcpy(out, kSeverityTexts[kind - 1], sizeof kSeverityTexts[0]);
  out += kSeverityLengths[kind - 1];
  return Put(out, kSeverity.close, kSeverity.closeLength);
}

// What an element adds to the record; the content stays left out when not given.
template <const Element& element>
std::size_t Measure(const char* given, Content* content) {
  if (given == nullptr) return 0;
  *content = Content{given, std::strlen(given)};
  return element.openLength + content->length + element.closeLength;
}

template <const Element& element>
std::size_t MeasureNumber(long long value, Decimal* number) {
  *number = MeasureDecimal(value);
  return element.openLength + number->length + element.closeLength;
}

// Appends what still fits in a source text, keeping room for its NUL.
void PutCut(char* out, std::size_t* length, const char* bytes, std::size_t count) {
  // The subtraction is unsigned and relies on *length staying below the capacity; the cut below
  // keeps it so from one call to the next.
  std::size_t room = kSourceTextCapacity - 1 - *length;
  if (count > room) count = room;
  std::memcpy(out + *length, bytes, count);
  *length += count;
}

bool IsTraceKind(std::int32_t kind) { return kind == Trace_Min || kind == Trace_Max; }

}  // namespace

std::size_t FormatSourceText(const char* sourceFile, std::int32_t line, char* out) {
  const char* name = sourceFile;
  const char* end = sourceFile;
  for (; *end != 0; ++end)
    if (*end == '\\' || *end == '/') name = end + 1;
  // "%s:%d" cut to the capacity, whatever the name's length, without the cost of snprintf.
  char number[24];
  std::size_t digits = FormatDecimal(line, number);
  std::size_t length = 0;
  PutCut(out, &length, name, static_cast<std::size_t>(end - name));
  PutCut(out, &length, ":", 1);
  PutCut(out, &length, number, digits);
  out[length] = 0;
  return length;
}

ThreadIdText FormatThreadId(std::uint32_t threadId) {
  ThreadIdText text{};
  text.length = FormatDecimal(static_cast<int>(threadId), text.digits);  // "%d"
  return text;
}

bool KindAdmitted(std::int32_t kind, const LogSettings& settings) {
  if (kind == Event) return true;
  // A lower kind is more severe: LogLevel 2 admits Fatal and Error but not Warning.
  if (IsLogKind(kind)) return settings.EnableLogging != 0 && kind <= settings.LogLevel;
  if (IsTraceKind(kind)) return settings.EnableTracing != 0 && kind <= settings.TraceLevel;
  return false;
}

// ComposeRecord reads these fields without a null check, so this must hold before it is called.
bool HasRequiredFields(const RecordFields& r) {
  if (r.kind == Event) return r.eventName != nullptr && r.text != nullptr;
  if (IsLogKind(r.kind)) return r.eventName != nullptr;
  if (IsTraceKind(r.kind)) return r.sourceFile != nullptr;
  return false;
}

// Each kind reads only the arguments it writes; the others stay left out.
void LayOutRecord(const RecordFields& r, const ThreadIdText& threadId, std::int64_t elapsedMs,
                  RecordLayout* layout) {
  bool log = IsLogKind(r.kind), trace = IsTraceKind(r.kind), event = r.kind == Event;
  RecordLayout& l = *layout;
  l.kind = r.kind;
  l.sourceText = l.event = l.id = l.text = l.description = l.userAction = Content{nullptr, 0};
  std::size_t n = kRecord.openLength + kRecord.closeLength;
  l.threadId = threadId;
  n += kThreadId.openLength + threadId.length + kThreadId.closeLength;
  if (log) n += MeasureNumber<kTimeInMs>(elapsedMs, &l.elapsedMs);
  if (trace) {
    l.sourceText = Content{l.source, FormatSourceText(r.sourceFile, r.line, l.source)};
    n += kSource.openLength + l.sourceText.length + kSource.closeLength;
  }
  if (event || log) n += Measure<kEvent>(r.eventName, &l.event);
  if (log) n += Measure<kId>(r.messageId, &l.id);
  if (log) n += kSeverity.openLength + kSeverityLengths[r.kind - 1] + kSeverity.closeLength;
  n += Measure<kText>(r.text, &l.text);
  n += Measure<kDesc>(r.description, &l.description);
  if (log) n += Measure<kUserAction>(r.userAction, &l.userAction);
  l.length = n;
}

void PutRecord(const RecordLayout& l, char* out) {
  bool log = IsLogKind(l.kind);
  out = Put(out, kRecord.open, kRecord.openLength);
  out = PutThreadId(out, l.threadId);
  if (log) out = PutNumberElement<kTimeInMs>(out, l.elapsedMs);
  if (l.sourceText.bytes != nullptr) out = PutElement<kSource>(out, l.sourceText);
  if (l.event.bytes != nullptr) out = PutElement<kEvent>(out, l.event);
  if (l.id.bytes != nullptr) out = PutElement<kId>(out, l.id);
  if (log) out = PutSeverity(out, l.kind);
  if (l.text.bytes != nullptr) out = PutElement<kText>(out, l.text);
  if (l.description.bytes != nullptr) out = PutElement<kDesc>(out, l.description);
  if (l.userAction.bytes != nullptr) out = PutElement<kUserAction>(out, l.userAction);
  Put(out, kRecord.close, kRecord.closeLength);
}

std::size_t ComposeRecord(const RecordFields& record, std::uint32_t threadId, std::int64_t elapsedMs, char* out,
                          std::size_t capacity) {
  RecordLayout layout;
  LayOutRecord(record, FormatThreadId(threadId), elapsedMs, &layout);
  if (layout.length <= capacity) PutRecord(layout, out);
  return layout.length;
}

}  // namespace qev
