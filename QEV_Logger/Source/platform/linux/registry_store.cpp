// The registry as files: a folder tree under the platform root with one UTF-8 file per
// value, handed over as Windows hands over a string value; where the root variable
// stands in the environment, for the watch; and the common application-data folder.
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "utf_codec.h"

namespace qev::platform {
namespace {

const char kDefaultRoot[] = "/var/lib/qev";

const char* RootOrDefault(const char* value) { return (value != nullptr && value[0] != 0) ? value : kDefaultRoot; }

const char* PlatformRootText() { return RootOrDefault(std::getenv("QEV_PLATFORM_ROOT")); }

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

// The file's bytes as far as the size it had when opened (a file that never ends cannot
// hold the call), and the file closed. The text is on the heap: false when it could not
// be read, or not held in the memory left, as the registry fails a value it cannot hold.
bool ReadWholeAndClose(int fd, std::string* text) {
  struct stat st;
  bool read = ::fstat(fd, &st) == 0;
  try {
    text->resize(read ? static_cast<std::size_t>(st.st_size) : 0);
  } catch (const std::bad_alloc&) {
    read = false;
  }
  std::size_t got = 0;
  while (read && got < text->size()) {
    ssize_t n = ::read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) read = n == 0;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text->resize(got);
  return read;
}

// The text's UTF-16LE form up to its first NUL, and a NUL, into data as far as it fits;
// gives the bytes it takes.
std::size_t PutUtf16Le(const std::string& text, std::uint8_t* data, std::size_t capacity) {
  utf::ByteSpan bytes{reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0};
  std::size_t at = 0;
  auto put = [&](char16_t unit) {
    if (at + 2 <= capacity) {
      data[at] = static_cast<std::uint8_t>(unit & 0xFF);
      data[at + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    at += 2;
  };
  for (char32_t cp; (cp = utf::TakeUtf8(bytes)) != utf::kEnd && cp != 0;) {
    char16_t units[2];
    for (std::size_t i = 0, n = utf::PutUtf16(cp, units); i < n; ++i) put(units[i]);
  }
  put(0);
  return at;
}

}  // namespace

// The registry is a folder tree with one UTF-8 file per value; the core gets the
// value as Windows would hand over a string value: UTF-16LE with its NUL.
ValueRead ReadRegistryValue(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                            std::uint8_t* data, std::size_t capacity, std::size_t* size) {
  char path[kPathCapacity];
  if (!KeyFolderInto(PlatformRootText(), root, keyPath, valueName, path, sizeof path)) return ValueRead::Absent;
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return ValueRead::Absent;
  std::string text;
  if (!ReadWholeAndClose(fd, &text)) return ValueRead::Absent;
  DropFinalLineEnd(&text);
  *size = PutUtf16Le(text, data, capacity);
  return *size > capacity ? ValueRead::TooSmall : ValueRead::Present;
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
