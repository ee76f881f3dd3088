// The configuration rewrite as one replace: the new content goes into a file of its own
// beside the old one, reaches the disk, and then takes the old one's place in one step.
// A crash before that step leaves at most that file, under a name that says what it is.
#include "config_replace.h"

#include <atomic>

#include "decimal_text.h"
#include "wide_text.h"

namespace qev {
namespace {

using platform::File;
using platform::kInvalidFile;

constexpr std::size_t kTargetCapacity = 1024;  // where a link leads may have a long name
constexpr std::size_t kSuffixCapacity = 48;
constexpr std::size_t kBesideCapacity = kTargetCapacity + kSuffixCapacity;
constexpr int kNameTries = 4;  // a name left by a crash of an earlier process of the same id

std::atomic<unsigned> g_NamesTaken{0};

// "<file>.<process id>-<number>.tmp": recognisable beside the file, and a name that no
// other writer, in this process or another, takes at the same time.
void NameBeside(const char16_t* target, char16_t* name) {
  char suffix[kSuffixCapacity] = ".";
  std::size_t n = 1 + FormatDecimal(platform::CurrentProcessId(), suffix + 1);
  suffix[n++] = '-';
  n += FormatDecimal(g_NamesTaken.fetch_add(1), suffix + n);
  char16_t wide[kSuffixCapacity];
  for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(suffix[i]);
  wide[n] = 0;
  JoinWide(name, kBesideCapacity, target, wide);
  AppendWide(name, kBesideCapacity, u".tmp");
}

File CreateBeside(const char16_t* target, char16_t* name) {
  for (int i = 0; i < kNameTries; ++i) {
    NameBeside(target, name);
    File file = platform::CreateNewFile(name);
    if (file != kInvalidFile) return file;
  }
  return kInvalidFile;
}

}  // namespace

ReplaceResult ReplaceWhole(const char16_t* path, File kept, const NewSettings& settings) {
  char16_t target[kTargetCapacity], beside[kBesideCapacity];
  if (!platform::FollowLinks(path, target, kTargetCapacity)) return ReplaceResult::Refused;
  File file = CreateBeside(target, beside);
  if (file == kInvalidFile) return ReplaceResult::Refused;
  bool alike = platform::CopyIdentity(target, file);  // else only an in-place rewrite keeps the file
  bool written = alike && WriteNewContent(file, kept, settings) && platform::FlushFile(file);
  platform::CloseFile(file);
  if (written && platform::ReplaceWith(target, beside)) return ReplaceResult::Replaced;
  platform::RemoveFile(beside);
  return alike && !written ? ReplaceResult::Failed : ReplaceResult::Refused;
}

}  // namespace qev
