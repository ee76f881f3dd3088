// The configuration rewrite as one replace: the new content goes into a file of its own
// beside the old one, reaches the disk, and then takes the old one's place in one step.
// A crash before that step leaves at most that file, under a name that says what it is
// and whose it is, and the next rewrite there removes it once that process has ended.
#include "config_replace.h"

#include "config_beside.h"

namespace qev {
namespace {

using platform::File;
using platform::kInvalidFile;

constexpr std::size_t kTargetCapacity = 1024;  // where a link leads may have a long name
constexpr std::size_t kBesideCapacity = kTargetCapacity + kBesideSuffixCapacity;
constexpr int kNameTries = 4;  // a name left by a crash of an earlier process of the same id

File CreateBeside(const char16_t* target, char16_t* name) {
  for (int i = 0; i < kNameTries; ++i) {
    if (!NameBeside(target, name, kBesideCapacity)) return kInvalidFile;
    File file = platform::CreateNewFile(name);
    if (file != kInvalidFile) return file;
  }
  return kInvalidFile;
}

}  // namespace

ReplaceResult ReplaceWhole(const char16_t* path, File kept, const NewSettings& settings) {
  char16_t target[kTargetCapacity], beside[kBesideCapacity];
  if (!platform::FollowLinks(path, target, kTargetCapacity)) return ReplaceResult::Refused;
  RemoveStaleBeside(target);
  File file = CreateBeside(target, beside);
  if (file == kInvalidFile) return ReplaceResult::Refused;
  bool alike = platform::CopyIdentity(target, file);  // else only an in-place rewrite keeps the file
  bool written = alike && WriteNewContent(file, kept, settings) && platform::FlushFile(file);
  platform::CloseFile(file);
  switch (written ? platform::ReplaceWith(target, beside) : platform::Replaced::Refused) {
    case platform::Replaced::Done: return ReplaceResult::Replaced;
    case platform::Replaced::Stranded: return ReplaceResult::Failed;  // the new file stays: it may be the only one
    case platform::Replaced::Refused: break;
  }
  platform::RemoveFile(beside);
  return alike && !written ? ReplaceResult::Failed : ReplaceResult::Refused;
}

}  // namespace qev
