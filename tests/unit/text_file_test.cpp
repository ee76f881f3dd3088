// The text file codec: marks, line ends, pieces of at most 511 units and invalid
// UTF-8 on read; the mark, UTF-8 and CR LF on write.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "read_fault.h"
#include "temp_folder.h"
#include "text_file.h"

namespace {

using unit::fs::path;

// The reading tests write exact bytes to a file, read it back through ReadPieces and compare the
// list of pieces, so both the text and the places where it is cut are checked. The writing tests
// go the other way: Written sends texts through a TextWriter and returns the raw bytes of the
// file. A read error is simulated by a process-wide hook that stays in place as long as a
// ReadFaultFrom object lives. One test joins both halves and expects the text it wrote to come
// back unchanged.
std::vector<std::u16string> ReadPieces(const path& file) {
  qev::TextReader reader;
  std::vector<std::u16string> pieces;
  // A refused open yields one marker piece, which sets it apart from an empty file, whose list is
  // empty.
  if (!qev::OpenTextForReading(file.u16string().c_str(), &reader)) return {u"<refused>"};
  char16_t piece[qev::kPieceCapacity];
  // A length of zero ends the loop, at the end of the file and after a read error alike, so a
  // failed read shows up only as missing pieces.
  while (std::size_t n = qev::ReadTextPiece(&reader, piece)) {
    // A piece ends in a NUL that its length does not count, so the array needs room for one unit
    // more than the longest piece.
    EXPECT_EQ(piece[n], 0);
    // Built from the length and not up to the NUL, so a NUL inside the text survives the
    // comparison.
    pieces.emplace_back(piece, n);
  }
  qev::CloseTextReader(&reader);
  return pieces;
}

struct ReadCase {
  const char* description;
  std::string bytes;
  std::vector<std::u16string> pieces;
  std::optional<std::uint64_t> readFailsAt = std::nullopt;  // a read error from this byte on
};

class TextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(TextRead, GivesThePieces) {
  path file = unit::FreshFolder() / "text.txt";
  unit::WriteBytes(file, GetParam().bytes);
  // Emplacing builds the fault in its final place; assigning a temporary would run its destructor,
  // which puts the normal reader back. The fault lasts until the end of the test body and so
  // covers the whole read.
  std::optional<unit::ReadFaultFrom> fault;
  if (GetParam().readFailsAt) fault.emplace(*GetParam().readFailsAt);
  EXPECT_EQ(ReadPieces(file), GetParam().pieces);
}

const std::string k600(600, 'x');
// With 255 bytes in front, a two-byte sequence falls on offsets 255 and 256, one byte on each side
// of a 256-byte boundary.
const std::string k255(255, 'y');

// A line of 600 units and its line end comes as 511 units, then 89 and the LF. A read error drops
// the unfinished line: with 16 readable bytes, "Product = AB" has been read but is not given out,
// and only the complete line before it remains. In the invalid UTF-8 case the ten replacements of
// the second line are three for the surrogate, one for F5, two for C0 AF and four for F0 8F BF BF.
// Strings with inner NUL bytes need their explicit length.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRead,
    testing::Values(
        ReadCase{"NoMark", "a=1\nb", {u"a=1\n", u"b"}},
        ReadCase{"Utf8MarkSkipped", "\xEF\xBB\xBFx\n", {u"x\n"}},
        ReadCase{"SecondMarkIsText", "\xEF\xBB\xBF\xEF\xBB\xBFx", {u"\uFEFFx"}},
        ReadCase{"MarkOnly", "\xEF\xBB\xBF", {}},
        ReadCase{"Empty", "", {}},
        ReadCase{"Utf16LeByItsMark", std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0=\xD8", 12), {u"a\n", u"\u00e9\xD83D"}},
        ReadCase{"Utf16LeSurrogatePair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), {u"\U0001F600"}},
        ReadCase{"Utf16LeOddLastByte", std::string("\xFF\xFE" "a\0b", 5), {u"a\uFFFD"}},
        ReadCase{"CrLfAsLf", "a\r\nb\r\n", {u"a\n", u"b\n"}},
        ReadCase{"OtherCrKept", "a\rb\r\r\nc\r", {u"a\rb\r\n", u"c\r"}},
        ReadCase{"EmptyLines", "\n\r\n\n", {u"\n", u"\n", u"\n"}},
        ReadCase{"LineOf600", k600 + "\n", {std::u16string(511, u'x'), std::u16string(89, u'x') + u"\n"}},
        ReadCase{"LineOf511ThenItsLf", std::string(511, 'x') + "\r\n", {std::u16string(511, u'x'), u"\n"}},
        ReadCase{"FourByteCharacter", "\xF0\x9F\x98\x80\n", {u"\U0001F600\n"}},
        ReadCase{"PairCutAfter511Units", std::string(510, 'x') + "\xF0\x9F\x98\x80",
                 {std::u16string(510, u'x') + u"\xD83D", u"\xDE00"}},
        ReadCase{"CrLfAcrossTheBufferEdge", k255 + "\r\nz", {std::u16string(255, u'y') + u"\n", u"z"}},
        ReadCase{"CharacterAcrossTheBufferEdge", k255 + "\xC3\xA9", {std::u16string(255, u'y') + u"\u00e9"}},
        ReadCase{"InvalidUtf8",
                 "\x80" "a\xC3(\xE2\x82\n\xED\xA0\x80\xF5\xC0\xAF\xF0\x8F\xBF\xBF",
                 {u"\uFFFDa\uFFFD(\uFFFD\n", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
        ReadCase{"TruncatedAtTheEnd", "ab\xE2\x82", {u"ab\uFFFD"}},
        ReadCase{"NulKeptInThePiece", std::string("a\0b\n", 4), {std::u16string(u"a\0b\n", 4)}},
        ReadCase{"BigEndianMarkRefused", "\xFE\xFFx", {u"<refused>"}},
        ReadCase{"HalfAMarkIsText", "\xFE", {u"\uFFFD"}},
        ReadCase{"ReadErrorDropsTheLineItCut", "a=1\nProduct = ABCDEF\n", {u"a=1\n"}, 16},
        ReadCase{"ReadErrorRightAfterALineEnd", "a=1\nb=2\n", {u"a=1\n"}, 4},
        ReadCase{"ReadErrorInsideACharacter", "x\n\xC3\xA9\n", {u"x\n"}, 3},
        ReadCase{"ReadErrorBetweenCrAndLf", "x\r\ny\r\n", {}, 2}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.description); });

// A folder is refused at the open, as a missing file is, and not read as empty text.
TEST(TextOpen, RefusesWhatIsNoFile) {
  path folder = unit::FreshFolder();
  EXPECT_EQ(ReadPieces(folder), std::vector<std::u16string>{u"<refused>"});
  EXPECT_EQ(ReadPieces(folder / "missing.txt"), std::vector<std::u16string>{u"<refused>"});
}

// Each line is far shorter than 511 units and so makes one piece, which lets the index stand for
// the line number.
TEST(TextStream, LongFileStreamsEveryLine) {
  path file = unit::FreshFolder() / "long.txt";
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + " \xC3\xA9\r\n";
  unit::WriteBytes(file, bytes);
  std::vector<std::u16string> pieces = ReadPieces(file);
  ASSERT_EQ(pieces.size(), 5000u);
  EXPECT_EQ(pieces[4321], u"line 4321 \u00e9\n");
}

// The writer's bytes after the four bytes a file already holds: the mark, each text
// by a call of its own, then the bytes unchanged.
std::string Written(const std::vector<std::u16string>& texts, const std::string& bytes = "") {
  path file = unit::FreshFolder() / "out.txt";
  // The file has to exist, since OpenForWriting creates none, and the old bytes show that opening
  // does not empty it.
  unit::WriteBytes(file, "old!");
  qev::platform::File handle = qev::platform::OpenForWriting(file.u16string().c_str());
  EXPECT_NE(handle, qev::platform::kInvalidFile);
  // Writing starts at offset 4, straight after the old bytes; the writer counts on from there.
  qev::TextWriter writer = qev::StartTextWriter(handle, 4);
  // StartTextWriter puts out no mark by itself, so the caller writes it first.
  qev::WriteTextBytes(&writer, qev::kUtf8Mark, 3);
  for (const std::u16string& text : texts) qev::WriteText(&writer, text.data(), text.size());
  qev::WriteTextBytes(&writer, bytes.data(), bytes.size());
  // By the time this returns, a high surrogate still waiting for its other half must have come out
  // as a replacement.
  qev::FinishText(&writer);
  EXPECT_FALSE(writer.failed);
  qev::platform::CloseFile(handle);
  return unit::ReadBytes(file);
}

// An LF gains a CR before it, while a CR that stands alone stays as it is.
TEST(TextWrite, MarkUtf8AndCrLf) {
  EXPECT_EQ(Written({u"a\n\u00e9\r\u4e2d\n\U0001F600"}),
            "old!\xEF\xBB\xBF" "a\r\n\xC3\xA9\r\xE4\xB8\xAD\r\n\xF0\x9F\x98\x80");
}

// The three lone halves are a high one before a letter, a low one with no high before it, and a
// high one at the very end. Each becomes the three bytes of U+FFFD.
TEST(TextWrite, LoneSurrogatesBecomeReplacements) {
  EXPECT_EQ(Written({u"x\xD83Dy\xDE00\xD83D"}), "old!\xEF\xBB\xBFx\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A surrogate pair cut between two calls, as a line cut after 511 units is.
struct WriteCase {
  const char* description;
  std::vector<std::u16string> texts;
  // Written after all the texts through WriteTextBytes, with no conversion.
  std::string bytes;
  std::string expected;  // after "old!" and the mark
};

class TextWriteCalls : public testing::TestWithParam<WriteCase> {};

TEST_P(TextWriteCalls, JoinOnlyAPair) {
  EXPECT_EQ(Written(GetParam().texts, GetParam().bytes), "old!\xEF\xBB\xBF" + GetParam().expected);
}

// A high surrogate at the end of a call is held back until the next text decides. Of two high ones
// in a row, the first becomes a replacement and the second joins the low one that follows. An
// empty call decides nothing, and raw bytes force the replacement out ahead of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextWriteCalls,
    testing::Values(WriteCase{"PairCutBetweenTwoCalls", {u"a\xD83D", u"\xDE00" u"b"}, "", "a\xF0\x9F\x98\x80" "b"},
                    WriteCase{"HighThenAnotherHigh", {u"\xD83D", u"\xD83D", u"\xDE00"}, "",
                              "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                    WriteCase{"HighKeptOverAnEmptyCall", {u"\xD83D", u"", u"\xDE00"}, "", "\xF0\x9F\x98\x80"},
                    WriteCase{"HighThenOtherText", {u"a\xD83D", u"\n"}, "", "a\xEF\xBF\xBD\r\n"},
                    WriteCase{"HighThenBytes", {u"\xD83D"}, "7", "\xEF\xBF\xBD" "7"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.description); });

TEST(TextWrite, WhatIsWrittenReadsBack) {
  path file = unit::FreshFolder() / "round.txt";
  unit::WriteBytes(file, "");
  // The first line has 602 units with its line end and is read as 511 and 91; the short second
  // line makes the third piece. The line ends become CR LF in the file and LF again on reading.
  std::u16string text = u"#" + std::u16string(600, u'\u00e9') + u"\nkey = \U0001F600\n";
  qev::platform::File handle = qev::platform::OpenForWriting(file.u16string().c_str());
  qev::TextWriter writer = qev::StartTextWriter(handle, 0);
  qev::WriteTextBytes(&writer, qev::kUtf8Mark, 3);
  qev::WriteText(&writer, text.data(), text.size());
  ASSERT_FALSE(writer.failed);
  qev::platform::CloseFile(handle);
  std::vector<std::u16string> pieces = ReadPieces(file);
  std::u16string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(pieces.size(), 3u);
  EXPECT_EQ(joined, text);
}

// The invalid handle makes the first write fail. The failure stays set in the writer, and the
// offset, still 0 after both calls, shows that neither of them moved it on.
TEST(TextWrite, FailedWriteIsReportedAndStopsTheRest) {
  qev::TextWriter writer = qev::StartTextWriter(qev::platform::kInvalidFile, 0);
  qev::WriteText(&writer, u"abc", 3);
  EXPECT_TRUE(writer.failed);
  qev::WriteTextBytes(&writer, "d", 1);
  EXPECT_EQ(writer.offset, 0u);
}

}  // namespace
