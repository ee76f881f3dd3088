// The rules of one configuration line: comment test, key without spaces, value after
// the spaces that follow "=", and the treatment of each key's value.
#include "config_line.h"

#include "platform/platform.h"
#include "wide_text.h"

namespace qev {
namespace {

// Longest key that can match, counted after its spaces are dropped; MatchKey's buffer has one unit
// more for the NUL.
constexpr std::size_t kMaxKey = 31;
constexpr std::size_t kNumberWindow = 256;

struct KeyName {
  const char16_t* name;
  ConfigKey key;
};
constexpr KeyName kKeys[] = {
    {u"Location", ConfigKey::Location},     {u"Product", ConfigKey::Product},
    {u"Version", ConfigKey::Version},       {u"Size", ConfigKey::Size},
    {u"LogLevel", ConfigKey::LogLevel},     {u"TraceLevel", ConfigKey::TraceLevel},
    {u"MaxFiles", ConfigKey::MaxFiles},     {u"EnableLogging", ConfigKey::EnableLogging},
    {u"EnableTracing", ConfigKey::EnableTracing},
};

// Case counts, and both texts must end together: the loop stops at the first difference or at the
// end of a, so "Size" matches neither "size" nor "Sizes".
bool SameText(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The characters before "=" without their spaces; None when more than 31 are left.
ConfigKey MatchKey(const char16_t* line, std::size_t equals) {
  char16_t key[kMaxKey + 1];
  std::size_t n = 0;
  for (std::size_t i = 0; i < equals; ++i) {
    if (line[i] == u' ') continue;
    // Tested before the store, so a key of exactly 31 characters still leaves key[31] for the NUL.
    // Skipped spaces do not count towards the limit.
    if (n == kMaxKey) return ConfigKey::None;
    key[n++] = line[i];
  }
  key[n] = 0;
  for (const KeyName& k : kKeys)
    if (SameText(key, k.name)) return k.key;
  return ConfigKey::None;
}

// Product and version: quotes dropped, other characters not letters or digits made "_";
// location: quotes dropped; the numbers' values stay as written.
void TakeValue(const char16_t* from, ConfigKey key, ConfigSetting* setting) {
  bool isName = key == ConfigKey::Product || key == ConfigKey::Version;
  bool dropQuotes = isName || key == ConfigKey::Location;
  std::size_t n = 0;
  // No bound is tested here: each unit read gives at most one unit written, and the value starts
  // after the "=", so a piece that fits in kPieceCapacity with its NUL always fits in
  // setting->value.
  for (; *from != 0 && *from != u'\n'; ++from) {
    if (dropQuotes && *from == u'"') continue;
    // For a product, "My App" in quotes is stored as My_App: the quotes were skipped above and the
    // space becomes "_".
    setting->value[n++] = (isName && !IsNameCharacter(*from)) ? u'_' : *from;
  }
  setting->value[n] = 0;
  setting->length = n;
}

bool IsNumberSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

bool ParseConfigLine(const char16_t* line, ConfigSetting* setting) {
  std::size_t length = WideLength(line, kPieceCapacity - 1);
  // The length test comes first, so line[1] is read only when it exists; it also drops a line that
  // is just a newline. A "#" in either of the first two places marks a comment.
  if (length <= 1 || line[0] == u'#' || line[1] == u'#') return false;
  std::size_t equals = 0;
  while (equals < length && line[equals] != u'=') ++equals;
  // The first "=" divides the line, and later ones belong to the value: Location=/a=b gives
  // "/a=b".
  if (equals == length) return false;
  setting->key = MatchKey(line, equals);
  if (setting->key == ConfigKey::None) return false;
  const char16_t* value = line + equals + 1;
  while (*value == u' ') ++value;
  TakeValue(value, setting->key, setting);
  // A value of nothing but quotes ends up empty and is refused here, after *setting has been
  // overwritten, so its contents count only when the result is true.
  return setting->length > 0;
}

// Stops at the first unit that is no digit, without an error: " -12abc" gives -12, and "abc" gives
// 0.
std::int32_t ReadConfigNumber(const char16_t* value) {
  std::size_t i = 0;
  while (i < kNumberWindow && IsNumberSpace(value[i])) ++i;
  bool negative = i < kNumberWindow && value[i] == u'-';
  if (i < kNumberWindow && (value[i] == u'-' || value[i] == u'+')) ++i;
  // 64 bits are needed between clamps: 2147483648 * 10 + 9 does not fit in 32.
  std::int64_t magnitude = 0;
  // The negative side reaches one further, so that -2147483648 can be read exactly.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < kNumberWindow && value[i] >= u'0' && value[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (value[i] - u'0');
    if (magnitude > limit) magnitude = limit;  // clamped, and never overflows
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool IsNameCharacter(char16_t c) {
  if (c >= 0x100) return platform::IsLetterOrDigit(c);
  // Below U+0100 the answer is fixed here and does not depend on the platform. The superscripts
  // two, three and one count as digits; the multiplication sign (0xD7) and the division sign
  // (0xF7) are cut out of the accented letters.
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0xB2 ||
         c == 0xB3 || c == 0xB9 || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

}  // namespace qev
