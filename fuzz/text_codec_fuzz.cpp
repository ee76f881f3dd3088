// Fuzz target: the text codec. The first byte picks the direction. Decoding any bytes
// gives pieces of at most 511 units that end at a line end or the text's end, and the
// same units as the backend's decoding of names and values from memory; encoding any
// UTF-16 text and decoding the file gives the text back, lone surrogates as U+FFFD.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "text_file.h"
#include "utf_codec.h"

namespace {

// All the pieces of a file, joined; checks each piece on the way.
std::u16string DecodeFile(const std::u16string& path, bool* opened) {
  qev::TextReader reader;
  *opened = qev::OpenTextForReading(path.c_str(), &reader);
  std::u16string text;
  if (!*opened) return text;
  char16_t piece[qev::kPieceCapacity];
  bool lastWasShort = false;
  while (std::size_t count = qev::ReadTextPiece(&reader, piece)) {
    FUZZ_CHECK(!lastWasShort, "a piece without a line end before the text's end");
    FUZZ_CHECK(count <= qev::kPieceCapacity - 1 && piece[count] == 0, std::to_string(count));
    std::u16string unitsBeforeEnd(piece, count - 1);
    FUZZ_CHECK(unitsBeforeEnd.find(u'\n') == std::u16string::npos, "a line end inside a piece");
    lastWasShort = count < qev::kPieceCapacity - 1 && piece[count - 1] != u'\n';
    text.append(piece, count);
  }
  qev::CloseTextReader(&reader);
  return text;
}

// Bytes in memory as the Linux backend decodes a name or a value.
std::u16string DecodeInMemory(const std::uint8_t* data, std::size_t size) {
  qev::utf::ByteSpan bytes{data, size, 0};
  std::u16string text;
  for (char32_t cp; (cp = qev::utf::TakeUtf8(bytes)) != qev::utf::kEnd;) {
    char16_t units[2];
    text.append(units, qev::utf::PutUtf16(cp, units));
  }
  return text;
}

// Where the file's own rules (its mark, CR LF) do not apply, both decodings agree.
void CheckSameAsInMemory(const std::uint8_t* data, std::size_t size, const std::u16string& fromFile) {
  bool marked = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xEF && data[1] == 0xBB));
  if (marked || std::find(data, data + size, '\r') != data + size) return;
  std::u16string inMemory = DecodeInMemory(data, size);
  FUZZ_CHECK(inMemory == fromFile, fuzz::Printable(inMemory) + " in memory, " + fuzz::Printable(fromFile) + " from the file");
}

void DecodeAnyBytes(const std::uint8_t* data, std::size_t size, const std::u16string& path) {
  fuzz::WriteFile(fuzz::Scratch() / "codec.txt", data, size);
  bool opened = false;
  std::u16string text = DecodeFile(path, &opened);
  bool bigEndianMark = size >= 2 && data[0] == 0xFE && data[1] == 0xFF;
  FUZZ_CHECK(opened != bigEndianMark, "the big-endian mark decides whether the file opens");
  bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  // UTF-8 cannot hold a surrogate: whatever the bytes, the units pair up.
  if (!utf16) FUZZ_CHECK(fuzz::WithoutLoneSurrogates(text) == text, fuzz::Printable(text));
  if (opened) CheckSameAsInMemory(data, size, text);
}

void EncodeThenDecode(const std::uint8_t* data, std::size_t size, const std::u16string& path) {
  std::u16string text = fuzz::UnitsOf(data, size);
  std::string bytes = qev::kUtf8Mark;
  qev::AppendUtf8Text(text.data(), text.size(), bytes);
  fuzz::WriteFile(fuzz::Scratch() / "codec.txt", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  bool opened = false;
  std::u16string back = DecodeFile(path, &opened);
  FUZZ_CHECK(opened, "an encoded file does not open");
  FUZZ_CHECK(back == fuzz::WithoutLoneSurrogates(text), fuzz::Printable(text) + " came back as " + fuzz::Printable(back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::u16string path = fuzz::WidePath(fuzz::Scratch() / "codec.txt");
  if (size == 0) return 0;
  if (data[0] & 1)
    EncodeThenDecode(data + 1, size - 1, path);
  else
    DecodeAnyBytes(data + 1, size - 1, path);
  return 0;
}
