// Names beside the configuration file: made from the process id and a count, and read
// back to find the process that made them.
#include "config_beside.h"

#include <atomic>
#include <cstdint>

#include "decimal_text.h"
#include "platform/platform.h"
#include "wide_text.h"

namespace qev {
namespace {

constexpr std::size_t kFolderCapacity = 1024;

std::atomic<unsigned> g_NamesTaken{0};

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// The digits at *at, up to the stop unit, which they must reach; false for none, or for
// a number that passes 32 bits.
bool ReadNumber(const char16_t** at, char16_t stop, std::uint32_t* number) {
  const char16_t* p = *at;
  std::uint64_t value = 0;
  for (; *p >= u'0' && *p <= u'9' && value <= UINT32_MAX; ++p) value = value * 10 + (*p - u'0');
  if (p == *at || *p != stop || value > UINT32_MAX) return false;
  *number = static_cast<std::uint32_t>(value);
  *at = p + 1;
  return true;
}

// The process id in "<file>.<id>-<n>.tmp", when name is of that form for this file.
bool BesideProcess(const char16_t* file, const char16_t* name, std::uint32_t* processId) {
  for (; *file != 0; ++file, ++name)
    if (*name != *file) return false;
  std::uint32_t count = 0;
  if (*name++ != u'.' || !ReadNumber(&name, u'-', processId) || !ReadNumber(&name, u'.', &count)) return false;
  return WideEqual(name, u"tmp");
}

struct StaleSearch {
  char16_t folder[kFolderCapacity];  // with its last separator; empty for the current directory
  const char16_t* file;              // the old file's name alone
};

void RemoveIfStale(const char16_t* name, void* context) {
  const auto* search = static_cast<const StaleSearch*>(context);
  std::uint32_t processId = 0;
  if (!BesideProcess(search->file, name, &processId) || platform::ProcessRuns(processId)) return;
  char16_t path[2 * kFolderCapacity];
  JoinWide(path, 2 * kFolderCapacity, search->folder, name);
  platform::RemoveFile(path);
}

}  // namespace

bool NameBeside(const char16_t* target, char16_t* name, std::size_t capacity) {
  char suffix[kBesideSuffixCapacity] = ".";
  std::size_t n = 1 + FormatDecimal(platform::CurrentProcessId(), suffix + 1);
  suffix[n++] = '-';
  n += FormatDecimal(g_NamesTaken.fetch_add(1), suffix + n);
  for (const char* tail = ".tmp"; *tail != 0; ++tail) suffix[n++] = *tail;
  if (WideLength(target, capacity) + n >= capacity) return false;
  char16_t wide[kBesideSuffixCapacity];
  for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(suffix[i]);
  wide[n] = 0;
  JoinWide(name, capacity, target, wide);
  return true;
}

void RemoveStaleBeside(const char16_t* target) {
  std::size_t cut = WideLength(target, kFolderCapacity);
  if (cut >= kFolderCapacity) return;
  while (cut > 0 && !IsSeparator(target[cut - 1])) --cut;
  StaleSearch search;
  CopyWide(search.folder, cut + 1, target);
  search.file = target + cut;
  // The folder to list is named without its last separator, but for a root folder.
  char16_t listed[kFolderCapacity];
  CopyWide(listed, cut > 1 ? cut : 2, cut > 0 ? target : u".");
  platform::ListFolder(listed, RemoveIfStale, &search);
}

}  // namespace qev
