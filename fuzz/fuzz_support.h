// What the fuzz targets share: a private scratch folder as the current directory,
// folder creation confined to it, file bytes, UTF-16 text and the invariant check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// A check that fails stops the run as a crash, with the reason, so libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& detail);
#define FUZZ_CHECK(condition, detail) \
  do {                                \
    if (!(condition)) ::fuzz::Fail(#condition, detail); \
  } while (0)

// Makes a scratch folder under the temporary folder the current directory, once.
const std::filesystem::path& Scratch();
// Removes the folders the logger made during one input, so every run starts alike.
void RemoveMadeFolders();

void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
std::string ReadFile(const std::filesystem::path& path);

// Little-endian pairs of bytes as UTF-16 units (an odd last byte is dropped).
std::u16string UnitsOf(const std::uint8_t* data, std::size_t size);
std::u16string WidePath(const std::filesystem::path& path);
// Lone surrogates as U+FFFD, as the codec writes them.
std::u16string WithoutLoneSurrogates(const std::u16string& text);
// Units before the NUL, or capacity when there is none in the buffer.
std::size_t TerminatedLength(const char16_t* buffer, std::size_t capacity);
std::string Printable(const std::u16string& text);

}  // namespace fuzz
