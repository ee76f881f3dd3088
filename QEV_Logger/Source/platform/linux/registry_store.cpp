// The registry as files: a folder tree under the platform root with one UTF-8 file per
// value, handed over as Windows hands over a string value; where the root variable
// stands in the environment, for the watch; and the common application-data folder.
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qev::platform {
namespace {

const char kDefaultRoot[] = "/var/lib/qev";

const char* RootOrDefault(const char* value) { return (value != nullptr && value[0] != 0) ? value : kDefaultRoot; }

const char* PlatformRootText() { return RootOrDefault(std::getenv("QEV_PLATFORM_ROOT")); }

// A value's text and its UTF-16 form are held on the heap: a value too large for the
// memory left fails as one that cannot be read, and no exception reaches the core.
template <typename Result, typename Call>
Result UnlessOutOfMemory(Result failure, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

}  // namespace

// <root>/HKEY_.../<key path>, and /<value name> when one is given, into out with its
// NUL; false when it needs more than capacity. Built without the heap, as the values are
// read on every record where they cannot be watched.
bool KeyFolderInto(const char* root, RegistryRoot hive, const char16_t* keyPath, const char16_t* valueName, char* out,
                   std::size_t capacity) {
  const char* hiveFolder = hive == RegistryRoot::LocalMachine ? "/HKEY_LOCAL_MACHINE/" : "/HKEY_CURRENT_USER/";
  std::size_t rootLength = std::strlen(root), hiveLength = std::strlen(hiveFolder);
  if (rootLength + hiveLength >= capacity) return false;
  std::memcpy(out, root, rootLength);
  std::memcpy(out + rootLength, hiveFolder, hiveLength);
  std::size_t at = rootLength + hiveLength;
  at += EncodePath(keyPath, out + at, capacity - at);
  if (valueName == nullptr || at >= capacity) return at < capacity;
  out[at++] = '/';
  return at < capacity && EncodePath(valueName, out + at, capacity - at) < capacity - at;
}

// Windows always has this folder; a fresh private root gets it on first use.
bool CommonAppDataFolder(char16_t* buffer, std::size_t capacity) {
  const char* root = PlatformRootText();
  ::mkdir(root, 0755);
  char folder[kPathCapacity];
  if (!JoinPath(root, "ProgramData", folder, sizeof folder)) return false;
  ::mkdir(folder, 0755);
  return CopyOut(folder, buffer, capacity);
}

namespace {

// A value file as a shell writes it (echo 1 > file): one line end at its end, LF or
// CR LF, is not part of the value.
void DropFinalLineEnd(std::string* text) {
  if (text->empty() || text->back() != '\n') return;
  text->pop_back();
  if (!text->empty() && text->back() == '\r') text->pop_back();
}

// The whole file into text, and the file closed; false when it could not be read, or
// not held in memory.
bool ReadWholeAndClose(int fd, std::string* text) {
  char chunk[512];
  ssize_t n = 0;
  try {
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    n = -1;
  }
  ::close(fd);
  return n == 0;
}

// The registry is a folder tree with one UTF-8 file per value; the core gets the
// value as Windows would hand over a string value: UTF-16LE with its NUL.
ValueRead ReadValueFile(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName, std::uint8_t* data,
                        std::size_t capacity, std::size_t* size) {
  char path[kPathCapacity];
  if (!KeyFolderInto(PlatformRootText(), root, keyPath, valueName, path, sizeof path)) return ValueRead::Absent;
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return ValueRead::Absent;
  std::string text;
  if (!ReadWholeAndClose(fd, &text)) return ValueRead::Absent;
  DropFinalLineEnd(&text);
  std::u16string units(text.size() + 1, u'\0');
  if (!CopyOut(text.data(), text.size(), units.data(), units.size() + 1)) return ValueRead::Absent;
  std::size_t bytes = (std::char_traits<char16_t>::length(units.c_str()) + 1) * 2;
  *size = bytes;
  if (bytes > capacity) return ValueRead::TooSmall;
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    data[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    data[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return ValueRead::Present;
}

}  // namespace

// A value too large to be held in memory is absent, as the Windows registry's would be.
ValueRead ReadRegistryValue(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                            std::uint8_t* data, std::size_t capacity, std::size_t* size) {
  return UnlessOutOfMemory(ValueRead::Absent,
                           [&] { return ReadValueFile(root, keyPath, valueName, data, capacity, size); });
}

namespace {

const char kRootVariable[] = "QEV_PLATFORM_ROOT=";

}  // namespace

bool RootEntryHolds(const RootEntry& e) {
  if (environ == nullptr || environ != e.block) return false;
  if (e.entry != nullptr) return environ[e.slot] == e.entry;
  return environ[e.slot] == nullptr && (e.slot == 0 || environ[e.slot - 1] == e.previous);
}

void FindRootEntry(RootEntry* e) {
  *e = RootEntry{environ, 0, nullptr, nullptr};
  if (environ == nullptr) return;
  for (; environ[e->slot] != nullptr; ++e->slot) {
    if (std::strncmp(environ[e->slot], kRootVariable, sizeof kRootVariable - 1) == 0) {
      e->entry = environ[e->slot];
      return;
    }
    e->previous = environ[e->slot];
  }
}

// The same text as PlatformRootText, from the entry found.
const char* RootText(const RootEntry& e) {
  return RootOrDefault(e.entry != nullptr ? e.entry + sizeof kRootVariable - 1 : nullptr);
}

}  // namespace qev::platform
