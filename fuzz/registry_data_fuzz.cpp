// Fuzz target: registry data to narrow text. The first byte is the output's capacity,
// the rest the value's data, each in a buffer of exactly its size, so that a read past
// the data or a write past the output is an overrun. The result must be the units
// before the first NUL, one byte each, or empty text when any of them is above U+00FF.
#include <cstdint>
#include <memory>
#include <string>

#include "environment.h"
#include "fuzz_support.h"

namespace {

// The contract, written out plainly: the full length and the text.
std::string Expected(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    unsigned unit = data[at] | (data[at + 1] << 8);
    if (unit == 0) break;
    if (unit > 0xFF) return "";
    text += static_cast<char>(unit);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  std::size_t capacity = input[0] % 40;
  std::size_t dataSize = size - 1;
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[dataSize]);
  std::copy(input + 1, input + size, data.get());
  std::unique_ptr<char[]> out(new char[capacity == 0 ? 1 : capacity]);
  std::size_t length = qev::NarrowRegistryData(data.get(), dataSize, capacity == 0 ? nullptr : out.get(), capacity);
  std::string expected = Expected(data.get(), dataSize);
  FUZZ_CHECK(length == expected.size(), std::to_string(length) + " for " + std::to_string(expected.size()));
  if (capacity == 0) return 0;
  std::size_t kept = expected.size() < capacity ? expected.size() : capacity - 1;
  FUZZ_CHECK(std::string(out.get(), kept) == expected.substr(0, kept), "the text differs");
  FUZZ_CHECK(out[kept] == 0, "no NUL after the text");
  return 0;
}
