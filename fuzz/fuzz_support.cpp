// Fuzz support. The configuration reader creates a Location that does not exist; the
// targets link with --wrap on the platform's CreateFolder so that only plain names in
// the scratch folder are made, never a folder elsewhere on the machine.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace fuzz {
namespace fs = std::filesystem;
namespace {

// Names created through the wrapper since the last RemoveMadeFolders, relative to the scratch
// folder.
std::vector<std::u16string> g_Made;

// With separators and the two dot names refused, an accepted name can only be a direct child of
// the current directory: "logs" passes, "a/b" and "/tmp" do not.
bool IsPlainName(const char16_t* path) {
  std::u16string name(path);
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"/\\") == std::u16string::npos;
}

// Encodes unit by unit in one to three bytes: U+00E9 takes the second branch and gives C3 A9.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {  // plain names only: a lone surrogate becomes "?"
    if (u < 0x80) out += static_cast<char>(u);
    else if (u < 0x800) out += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
    else if (u >= 0xD800 && u < 0xE000) out += '?';
    else out += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (u & 0x3F))};
  }
  return out;
}

}  // namespace

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n  %s\n", what, detail.c_str());
  std::abort();
}

const fs::path& Scratch() {
  static const fs::path scratch = [] {
    std::string pattern = (fs::temp_directory_path() / "qev-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern is the real path from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", pattern);
    // Relative names given to CreateFolder now land in the folder where RemoveMadeFolders looks
    // for them.
    fs::current_path(pattern);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Scratch(), ignored);
    });
    return fs::path(pattern);
  }();
  return scratch;
}

// A name that is already gone is no error for remove_all, and other errors are dropped. Clearing
// the list lets the next input start with none.
void RemoveMadeFolders() {
  std::error_code ignored;
  for (const std::u16string& name : g_Made) fs::remove_all(Scratch() / Utf8(name), ignored);
  g_Made.clear();
}

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) Fail("write", path.string());
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Takes the low byte first and drops an odd last byte: 41 00 42 gives the single unit "A".
std::u16string UnitsOf(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return units;
}

std::u16string WidePath(const fs::path& path) {
  std::string text = path.string();
  return std::u16string(text.begin(), text.end());  // the scratch folder's name is ASCII
}

std::u16string WithoutLoneSurrogates(const std::u16string& text) {
  std::u16string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool high = out[i] >= 0xD800 && out[i] < 0xDC00, low = out[i] >= 0xDC00 && out[i] < 0xE000;
    bool pairs = high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000;
    // Steps over the low half, which the next turn would otherwise take for a lone one. D83D DE00
    // DC00 becomes D83D DE00 FFFD, so the length never changes.
    if (pairs) ++i;
    else if (high || low) out[i] = 0xFFFD;
  }
  return out;
}

// Returns capacity when there is no NUL; the bound is tested before the read, so nothing past the
// buffer is touched.
std::size_t TerminatedLength(const char16_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != 0) ++n;
  return n;
}

std::string Printable(const std::u16string& text) {
  std::string out;
  char hex[8];
  for (char16_t u : text) {
    if (u >= 0x20 && u < 0x7F) out += static_cast<char>(u);
    else out += (std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(u)), hex);
  }
  return out;
}

}  // namespace fuzz

// Only plain names, made in the scratch folder (the current directory).
extern "C" bool __real__ZN3qev8platform12CreateFolderEPKDs(const char16_t* path);
// The linker's --wrap sends calls for CreateFolder here and keeps the real one under the __real_
// name. Both names spell out the mangled signature, so a change of its namespace, name or
// parameter must be repeated here and in the link option. A refused path looks like a failed
// creation to the caller, and a name is recorded only after success, so cleanup deletes only what
// was made.
extern "C" bool __wrap__ZN3qev8platform12CreateFolderEPKDs(const char16_t* path) {
  if (!fuzz::IsPlainName(path)) return false;
  if (!__real__ZN3qev8platform12CreateFolderEPKDs(path)) return false;
  fuzz::g_Made.emplace_back(path);
  return true;
}
