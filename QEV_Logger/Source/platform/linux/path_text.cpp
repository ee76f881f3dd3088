// Text of paths: the UTF-16 paths of the contract become the UTF-8 the system calls
// take, each backslash a slash, and names the system gives back become UTF-16 again,
// both through the one codec.
#include "internal.h"

#include "utf_codec.h"

#include <cstring>
#include <string>  // char_traits

namespace qev::platform {
namespace {

// Puts the bytes that fit and counts them all.
struct PathBytes {
  char* out;
  std::size_t capacity;
  std::size_t length;
  void Put(std::uint32_t byte) {
    if (length < capacity) out[length] = static_cast<char>(byte);
    ++length;
  }
};

}  // namespace

// The UTF-8 form of a path, each backslash a slash (Windows takes either character as a
// separator), into out with its NUL when it fits in capacity; returns its length.
std::size_t EncodePath(const char16_t* path, char* out, std::size_t capacity) {
  // Most paths are ASCII: one byte each, counted in a local that no store through out
  // can touch, so the loop stays in registers.
  std::size_t at = 0, ascii = 0;
  for (; path[at] != 0 && path[at] < 0x80 && ascii + 1 < capacity; ++at)
    out[ascii++] = path[at] == u'\\' ? '/' : static_cast<char>(path[at]);
  PathBytes bytes{out, capacity, ascii};
  std::size_t count = at + std::char_traits<char16_t>::length(path + at);
  char form[4];
  while (at < count) {
    char32_t cp = utf::TakeUtf16(path, count, &at);
    std::size_t length = utf::PutUtf8(cp == u'\\' ? u'/' : cp, form);
    for (std::size_t i = 0; i < length; ++i) bytes.Put(static_cast<unsigned char>(form[i]));
  }
  if (bytes.length < capacity) out[bytes.length] = 0;
  return bytes.length;
}

bool EncodePathInto(const char16_t* path, char* out, std::size_t capacity) {
  return EncodePath(path, out, capacity) < capacity;
}

// folder/name into out with its NUL; false when it needs more than capacity.
bool JoinPath(const char* folder, const char* name, char* out, std::size_t capacity) {
  std::size_t folderLength = std::strlen(folder), nameLength = std::strlen(name);
  if (folderLength + 1 + nameLength >= capacity) return false;
  std::memcpy(out, folder, folderLength);
  out[folderLength] = '/';
  std::memcpy(out + folderLength + 1, name, nameLength + 1);
  return true;
}

// UTF-8 to UTF-16 with its NUL; false when it does not fit. Invalid bytes become U+FFFD.
bool CopyOut(const char* bytes, std::size_t size, char16_t* buffer, std::size_t capacity) {
  utf::ByteSpan utf8{reinterpret_cast<const unsigned char*>(bytes), size, 0};
  std::size_t n = 0;
  for (char32_t cp; (cp = utf::TakeUtf8(utf8)) != utf::kEnd;) {
    char16_t units[2];
    std::size_t length = utf::PutUtf16(cp, units);
    if (n + length >= capacity) return false;
    for (std::size_t i = 0; i < length; ++i) buffer[n++] = units[i];
  }
  if (capacity == 0) return false;
  buffer[n] = 0;
  return true;
}

bool CopyOut(const char* utf8, char16_t* buffer, std::size_t capacity) {
  return CopyOut(utf8, std::strlen(utf8), buffer, capacity);
}

}  // namespace qev::platform
