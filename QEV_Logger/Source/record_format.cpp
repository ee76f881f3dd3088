// Record bytes by kind: which elements a record carries and in what order.
#include "record_format.h"

#include <cstring>

namespace qev {
namespace {

// Counts every byte and copies those that fit.
struct Sink {
  char* out;
  std::size_t capacity;
  std::size_t length;
  void Put(const char* bytes, std::size_t count) {
    if (length + count <= capacity) std::memcpy(out + length, bytes, count);
    length += count;
  }
  // The tags' lengths are known when compiling: their copies need no call.
  template <std::size_t N>
  void Tag(const char (&tag)[N]) {
    Put(tag, N - 1);
  }
  template <std::size_t O, std::size_t C>
  void Element(const char (&open)[O], const char* content, const char (&close)[C]) {
    Tag(open);
    Put(content, std::strlen(content));
    Tag(close);
  }
};

const char* SeverityText(std::int32_t kind) {
  static const char* const kTexts[] = {"Fatal", "Error", "Warning", "Info"};
  return kTexts[kind - 1];
}

// Appends what still fits in a source text, keeping room for its NUL.
void PutCut(char* out, std::size_t* length, const char* bytes, std::size_t count) {
  std::size_t room = kSourceTextCapacity - 1 - *length;
  if (count > room) count = room;
  std::memcpy(out + *length, bytes, count);
  *length += count;
}

template <std::size_t O, std::size_t C>
void NumberElement(Sink& sink, const char (&open)[O], long long value, const char (&close)[C]) {
  char number[24];
  sink.Tag(open);
  sink.Put(number, FormatDecimal(value, number));
  sink.Tag(close);
}

bool IsTraceKind(std::int32_t kind) { return kind == Trace_Min || kind == Trace_Max; }

}  // namespace

// Two digits per division: the divisions depend on each other, so half as many of them
// take half the time.
std::size_t FormatDecimal(long long value, char* out) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[20];
  std::size_t n = sizeof digits;
  unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
  while (v >= 100) {
    const char* pair = kPairs + 2 * (v % 100);
    v /= 100;
    digits[--n] = pair[1];
    digits[--n] = pair[0];
  }
  if (v >= 10) {
    digits[--n] = kPairs[2 * v + 1];
    digits[--n] = kPairs[2 * v];
  } else {
    digits[--n] = static_cast<char>('0' + v);
  }
  std::size_t length = 0;
  if (value < 0) out[length++] = '-';
  std::memcpy(out + length, digits + n, sizeof digits - n);
  return length + sizeof digits - n;
}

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

bool KindAdmitted(std::int32_t kind, const LogSettings& settings) {
  if (kind == Event) return true;
  if (IsLogKind(kind)) return settings.EnableLogging != 0 && kind <= settings.LogLevel;
  if (IsTraceKind(kind)) return settings.EnableTracing != 0 && kind <= settings.TraceLevel;
  return false;
}

bool HasRequiredFields(const RecordFields& r) {
  if (r.kind == Event) return r.eventName != nullptr && r.text != nullptr;
  if (IsLogKind(r.kind)) return r.eventName != nullptr;
  if (IsTraceKind(r.kind)) return r.sourceFile != nullptr;
  return false;
}

std::size_t ComposeRecord(const RecordFields& r, std::uint32_t threadId, std::int64_t elapsedMs, char* out,
                          std::size_t capacity) {
  Sink sink{out, capacity, 0};
  char number[kSourceTextCapacity];
  bool log = IsLogKind(r.kind), trace = IsTraceKind(r.kind), event = r.kind == Event;
  sink.Tag("<Record>\n");
  NumberElement(sink, "<Thread_Id>", static_cast<int>(threadId), "</Thread_Id>\n");  // "%d"
  if (log) NumberElement(sink, "<TimeInMS>", elapsedMs, "</TimeInMS>\n");
  if (trace) {
    std::size_t length = FormatSourceText(r.sourceFile, r.line, number);
    sink.Tag("<Source>");
    sink.Put(number, length);
    sink.Tag("</Source>\n");
  }
  if (event || log) sink.Element("<Event>", r.eventName, "</Event>\n");
  if (log && r.messageId != nullptr) sink.Element("<Id>", r.messageId, "</Id>\n");
  if (log) sink.Element("<Severity>", SeverityText(r.kind), "</Severity>\n");
  if (r.text != nullptr) sink.Element("<Text>", r.text, "</Text>\n");
  if (r.description != nullptr) sink.Element("<Desc>", r.description, "</Desc>\n");
  if (log && r.userAction != nullptr) sink.Element("<UserAction>", r.userAction, "</UserAction>\n");
  sink.Tag("</Record>\n");
  sink.Tag(kClosingLine);
  return sink.length;
}

}  // namespace qev
