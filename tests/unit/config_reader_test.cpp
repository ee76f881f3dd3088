// The configuration reader over real files: what setting each line gives, the
// encodings, the found flag and the remembered folder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "config_line.h"
#include "config_reader.h"
#include "logger_state.h"
#include "read_fault.h"
#include "temp_folder.h"
#include "text_file.h"

namespace {

using unit::fs::path;
using qev::g_Settings;

// Checks the configuration reader end to end: a test writes real bytes as QEV_Log_Config.txt into
// a fresh folder, has the reader load that folder, and compares the global g_Settings with what
// the bytes should give. Two tables drive most cases, one of setting lines and one of raw
// encodings, and single tests cover the found flag, the remembered folder, links, a read error and
// random content. g_Settings is shared by all tests, so a check holds only for the latest read and
// must follow it directly. A case whose line is skipped expects the default, which relies on a
// read resetting whatever an earlier one stored.
enum class Field { Location, Product, Version, Size, LogLevel, TraceLevel, MaxFiles, EnableLogging, EnableTracing };

// Widens char by char, which is right for ASCII only; here it gets the digits that std::to_string
// produces.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Turns every setting, number or string, into text, so that one expected column in LineCase can
// serve all nine fields. A new enumerator needs its own case here.
std::u16string FieldText(Field field) {
  switch (field) {
    case Field::Location: return g_Settings.Location;
    case Field::Product: return g_Settings.Product;
    case Field::Version: return g_Settings.Version;
    case Field::Size: return Ascii(std::to_string(g_Settings.Size));
    case Field::LogLevel: return Ascii(std::to_string(g_Settings.LogLevel));
    case Field::TraceLevel: return Ascii(std::to_string(g_Settings.TraceLevel));
    case Field::MaxFiles: return Ascii(std::to_string(g_Settings.MaxFiles));
    case Field::EnableLogging: return Ascii(std::to_string(g_Settings.EnableLogging));
    case Field::EnableTracing: return Ascii(std::to_string(g_Settings.EnableTracing));
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return u"";
}

// Replaces in place, left to right. The search resumes after the inserted text, so a replacement
// that contains the token is not expanded again. An empty token would match at every position and
// the loop would not end.
void Replace(std::u16string& text, const std::u16string& from, const std::u16string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::u16string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// $DIR is the test's folder, $CWD the current directory, $L255 and $L256 paths of
// exactly that many characters in $DIR.
std::u16string Expand(std::u16string text, const path& folder) {
  // The generic form uses forward slashes on every platform, so the path written into the file and
  // the one expected back are spelled alike.
  std::u16string dir = folder.generic_u16string();
  // Pads with L up to the exact total: with a folder path of 40 characters, 255 gives 40 + 1 +
  // 214. The folder path must be shorter than the total, or the unsigned subtraction wraps.
  auto lengthen = [&](std::size_t total) { return dir + u"/" + std::u16string(total - dir.size() - 1, u'L'); };
  Replace(text, u"$L255", lengthen(255));
  Replace(text, u"$L256", lengthen(256));
  Replace(text, u"$DIR", dir);
  Replace(text, u"$CWD", unit::fs::current_path().u16string());
  return text;
}

// Reads the folder and gives back the found flag; the settings themselves land in g_Settings.
std::int32_t ReadFolder(const path& folder) {
  std::int32_t found = 0;
  // The temporary string lives until the call returns, so the pointer is good for the length of
  // the call only.
  qev::ReadLogConfig(folder.u16string().c_str(), &found);
  return found;
}

struct LineCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* description;
  std::u16string file;  // written as UTF-8 with a mark and CR LF
  Field field;
  // Goes through Expand as well, so it may use the same $ tokens as the file text.
  std::u16string expected;
};

class ConfigLines : public testing::TestWithParam<LineCase> {};

TEST_P(ConfigLines, GiveTheSetting) {
  path folder = unit::FreshFolder();
  // Tokens are expanded before encoding, so $L255 and $L256 count UTF-16 units of the path and not
  // UTF-8 bytes.
  std::u16string text = Expand(GetParam().file, folder);
  std::string bytes = qev::kUtf8Mark;
  // Each LF goes out as CR LF here. ProductLoneCrKept therefore puts A CR CR LF in the file: one
  // CR belongs to the line end, the other is part of the value and becomes the underscore in A_.
  qev::AppendUtf8Text(text.data(), text.size(), bytes);
  unit::WriteBytes(folder / "QEV_Log_Config.txt", bytes);
  // The flag tells that the file is there, not that a line was valid, so it is 1 for the skipped
  // cases too.
  EXPECT_EQ(ReadFolder(folder), 1);
  EXPECT_EQ(FieldText(GetParam().field), Expand(GetParam().expected, folder));
}

// The longest product and version that are accepted; the cases add one character to reach 230 and
// 16, which are skipped.
const std::u16string k229(229, u'p');
const std::u16string k15(15, u'v');

// Expected values of 30, 2, 5, Sample, 1_0 and $CWD in skipped cases are the defaults. Long lines
// are read in pieces of 511 units, each treated as a line: # and 510 x fill the first, so Size=9
// starts the second and counts. With # and 509 x, the emoji's first half is unit 511 and its
// second half starts the next piece, which spoils the key. A number is sought in the first 256
// units of the value: after 255 tabs the 9 is read, after 256 it is not. NulEndsTheLine passes the
// length 22 because the text contains NULs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLines,
    testing::Values(
        LineCase{"SizeLeadingDigits", u"Size=12abc\n", Field::Size, u"12"},
        LineCase{"SizeZeroSkipped", u"Size = 0\n", Field::Size, u"30"},
        LineCase{"SizeNegativeSkipped", u"Size=-3\n", Field::Size, u"30"},
        LineCase{"SizeWithoutDigitsSkipped", u"Size=abc\n", Field::Size, u"30"},
        LineCase{"SizeClampedHigh", u"Size=99999999999\n", Field::Size, u"2147483647"},
        LineCase{"SizePlusSign", u"Size=+8", Field::Size, u"8"},
        LineCase{"SizeBeforeAComment", u"Size = 5 # comment\n", Field::Size, u"5"},
        LineCase{"SizeTabAndSpaceBeforeDigits", u"Size=\t 7\n", Field::Size, u"7"},
        LineCase{"SizeDigitsPast256Ignored", u"Size=" + std::u16string(256, u'\t') + u"9\n", Field::Size, u"30"},
        LineCase{"SizeDigitsAt256Read", u"Size=" + std::u16string(255, u'\t') + u"9\n", Field::Size, u"9"},
        LineCase{"LastValidLineWins", u"Size=7\nSize=8\nSize=abc\n", Field::Size, u"8"},
        LineCase{"LogLevelDecimalCut", u"LogLevel=3.9\n", Field::LogLevel, u"3"},
        LineCase{"LogLevelOutOfRange", u"LogLevel=5\n", Field::LogLevel, u"2"},
        LineCase{"KeyWithASpace", u"Log Level = 4\n", Field::LogLevel, u"4"},
        LineCase{"KeySpacedOut", u" L o g L e v e l                                  = 1\n", Field::LogLevel, u"1"},
        LineCase{"KeyInLowerCase", u"loglevel=4\n", Field::LogLevel, u"2"},
        LineCase{"TabBeforeKey", u"\tLogLevel=4\n", Field::LogLevel, u"2"},
        LineCase{"TabBeforeValue", u"LogLevel=\t3\n", Field::LogLevel, u"3"},
        LineCase{"EmptyKey", u"=3\n", Field::LogLevel, u"2"},
        LineCase{"CommentFirst", u"#LogLevel=4\n", Field::LogLevel, u"2"},
        LineCase{"CommentSecond", u" #LogLevel=4\n", Field::LogLevel, u"2"},
        LineCase{"HashThirdIsPartOfTheKey", u"  #LogLevel=4\n", Field::LogLevel, u"2"},
        LineCase{"TraceLevelFourSkipped", u"TraceLevel=4\n", Field::TraceLevel, u"5"},
        LineCase{"TraceLevelSix", u"TraceLevel=6\n", Field::TraceLevel, u"6"},
        LineCase{"MaxFilesClampedHigh", u"MaxFiles = 2147483648\n", Field::MaxFiles, u"2147483647"},
        LineCase{"MaxFilesOne", u"MaxFiles=1\n", Field::MaxFiles, u"1"},
        LineCase{"LoggingNo", u"EnableLogging=no\n", Field::EnableLogging, u"0"},
        LineCase{"LoggingTrue", u"EnableLogging=true\n", Field::EnableLogging, u"0"},
        LineCase{"LoggingTwoSkipped", u"EnableLogging=2\n", Field::EnableLogging, u"1"},
        LineCase{"TracingQuotedOneIsZero", u"EnableTracing=1\nEnableTracing=\"1\"\n", Field::EnableTracing, u"0"},
        LineCase{"TracingOne", u"EnableTracing = 1", Field::EnableTracing, u"1"},
        LineCase{"ProductMyApp", u"Product = My App 2.0\n", Field::Product, u"My_App_2_0"},
        LineCase{"ProductQuoted", u"Product=\"Quoted\"\n", Field::Product, u"Quoted"},
        LineCase{"ProductTabKept", u"Product=\tX\n", Field::Product, u"_X"},
        LineCase{"ProductTrailingSpaces", u"Product = A  \n", Field::Product, u"A__"},
        LineCase{"ProductLatin1Table", u"Product=\u00e9\u00b5\u00aa\u00ba\u00d7\u00f7\u00b2\u00b3\u00b9\u00c0\u00ff\n",
                 Field::Product, u"\u00e9_____\u00b2\u00b3\u00b9\u00c0\u00ff"},
        LineCase{"ProductAboveU0100", u"Product=\u0394\u4e2d\u2603\u0663\n", Field::Product, u"\u0394\u4e2d_\u0663"},
        LineCase{"ProductSurrogatesJudgedAlone", u"Product=\U0001F600\n", Field::Product, u"__"},
        LineCase{"ProductOf229", u"Product=" + k229 + u"\n", Field::Product, k229},
        LineCase{"ProductOf230Skipped", u"Product=" + k229 + u"q\n", Field::Product, u"Sample"},
        LineCase{"ProductCountedWithoutQuotes", u"Product=\"" + k229 + u"\"\n", Field::Product, k229},
        LineCase{"ProductOnlyQuotesSkipped", u"Product=\"\"\n", Field::Product, u"Sample"},
        LineCase{"ProductEmptySkipped", u"Product=\nProduct =   \n", Field::Product, u"Sample"},
        LineCase{"ProductLoneCrKept", u"Product=A\r\n", Field::Product, u"A_"},
        LineCase{"VersionDots", u"Version=8.1\n", Field::Version, u"8_1"},
        LineCase{"VersionOf15", u"Version=" + k15 + u"\n", Field::Version, k15},
        LineCase{"VersionOf16Skipped", u"Version=" + k15 + u"w\n", Field::Version, u"1_0"},
        LineCase{"LocationCreated", u"Location=$DIR/made\n", Field::Location, u"$DIR/made"},
        LineCase{"LocationWithEquals", u"Location = $DIR/a=b\n", Field::Location, u"$DIR/a=b"},
        LineCase{"LocationQuotesDropped", u"Location=\"$DIR\"\n", Field::Location, u"$DIR"},
        LineCase{"LocationAnExistingFile", u"Location=$DIR/QEV_Log_Config.txt\n", Field::Location,
                 u"$DIR/QEV_Log_Config.txt"},
        LineCase{"LocationTwoLevelsSkipped", u"Location=$DIR/none/deeper\n", Field::Location, u"$CWD"},
        LineCase{"LocationOf255", u"Location=$L255\n", Field::Location, u"$L255"},
        LineCase{"LocationOf256Skipped", u"Location=$L256\n", Field::Location, u"$CWD"},
        LineCase{"LineOf600SecondPieceRead", u"#" + std::u16string(510, u'x') + u"Size=9\n", Field::Size, u"9"},
        LineCase{"LineOf600FirstPieceRead", u"Size=4" + std::u16string(600, u'x') + u"\n", Field::Size, u"4"},
        LineCase{"LineOf600RestIsALineOfItsOwn", u"Size=4" + std::u16string(600, u' ') + u"Size=5\n", Field::Size, u"5"},
        LineCase{"PairCutAfter511UnitsStartsTheNextLine", u"#" + std::u16string(509, u'x') + u"\U0001F600Size=9\n",
                 Field::Size, u"30"},
        LineCase{"NoEqualsAnywhere", u"Size 6\n\n6\nx\n", Field::Size, u"30"},
        LineCase{"NulEndsTheLine", std::u16string(u"Size=6\0 7\nLogLevel\0=3\n", 22), Field::Size, u"6"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.description); });

// Shares its suite name with the table above without a clash, since the table's tests are
// registered as Cases/ConfigLines.
TEST(ConfigLines, MissingLocationFolderIsCreatedOnce) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "Location=" + (folder / "logs").generic_string() +
                                                       "\nLocation=" + (folder / "later").generic_string());
  ReadFolder(folder);
  // The first folder exists although the second line overrides it: a folder is made when its line
  // is taken, not once the last value is known.
  EXPECT_TRUE(unit::fs::is_directory(folder / "logs"));
  EXPECT_TRUE(unit::fs::is_directory(folder / "later"));
  EXPECT_EQ(g_Settings.Location, (folder / "later").generic_u16string());
  EXPECT_FALSE(unit::fs::exists(Expand(u"$L256", folder)));
}

// Writes the FF FE mark, then each unit low byte first, so U+4E2D becomes 2D 4E. Surrogates are
// written as two separate units.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

struct EncodingCase {
  const char* description;
  // Raw file content, written as it stands. Cases with a NUL inside must give the length, or the
  // string would end at the first one.
  std::string bytes;
  std::u16string product;
};

class ConfigEncodings : public testing::TestWithParam<EncodingCase> {};

TEST_P(ConfigEncodings, AreDecoded) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", GetParam().bytes);
  // Holds for the refused, empty and junk files as well: they are found but leave the defaults.
  EXPECT_EQ(ReadFolder(folder), 1);
  EXPECT_EQ(std::u16string(g_Settings.Product), GetParam().product);
}

// The Version line after Product shows that the line end was recognised; otherwise its text would
// run on into the product. In InvalidUtf8 the stray FF and the cut-off C3 each become one
// underscore, which gives A__Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigEncodings,
    testing::Values(EncodingCase{"NoMark", "Product=Caf\xC3\xA9\n", u"Caf\u00e9"},
                    EncodingCase{"Utf8Mark", "\xEF\xBB\xBFProduct=Caf\xC3\xA9", u"Caf\u00e9"},
                    EncodingCase{"Utf16LeMark", Utf16Le(u"Product=\u00e9\u4e2d\r\nVersion=3"), u"\u00e9\u4e2d"},
                    EncodingCase{"Utf16BeMarkRefused", std::string("\xFE\xFF\0P\0=\0X", 8), u"Sample"},
                    EncodingCase{"CrLf", "#c\r\nProduct=A\r\nVersion=2\r\n", u"A"},
                    EncodingCase{"BareLf", "#c\nProduct=B\nVersion=2\n", u"B"},
                    EncodingCase{"InvalidUtf8", "Product=A\xFF\xC3Z\n", u"A__Z"},
                    EncodingCase{"EmptyFile", "", u"Sample"},
                    EncodingCase{"BinaryJunk", std::string("\0\x01=\xFF\xFE\n\r\r=\x80\x80", 11), u"Sample"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.description); });

TEST(ConfigFound, FlagAndDefaultsForEachKindOfFolder) {
  path folder = unit::FreshFolder();
  EXPECT_EQ(ReadFolder(folder / "missing"), 0);
  EXPECT_EQ(ReadFolder(folder), 0);
  unit::fs::create_directory(folder / "QEV_Log_Config.txt");
  // A value no file set, so that the 30 below proves the read put the default back.
  g_Settings.Size = 77;
  EXPECT_EQ(ReadFolder(folder), 1);  // a folder of that name is found, and read as nothing
  EXPECT_EQ(g_Settings.Size, 30);
  EXPECT_EQ(std::u16string(g_Settings.ConfigFolder), folder.u16string());
}

TEST(ConfigFound, FolderWithTrailingSeparatorIsRead) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "MaxFiles=3");
  std::u16string withSeparator = folder.u16string() + u"/";
  std::int32_t found = 0;
  qev::ReadLogConfig(withSeparator.c_str(), &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(g_Settings.MaxFiles, 3);
}

TEST(ConfigFound, NoFolderOrOverlongFolderKeepsTheRememberedOne) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "MaxFiles=3");
  ReadFolder(folder);
  std::int32_t found = 0;
  // A null folder still resets the settings, hence MaxFiles is 5 again, but the remembered folder
  // stays.
  qev::ReadLogConfig(nullptr, &found);
  EXPECT_EQ(g_Settings.MaxFiles, 5);
  std::u16string overlong = folder.u16string() + u"/" + std::u16string(300, u'x');
  qev::ReadLogConfig(overlong.c_str(), &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(std::u16string(g_Settings.ConfigFolder), folder.u16string());
  // The argument is the very buffer in which the reader remembers the folder. Clearing or
  // overwriting it before the argument has been used would lose the path, and the file would not
  // be found.
  qev::ReadLogConfig(g_Settings.ConfigFolder, &found);  // the re-read's own buffer
  EXPECT_EQ(found, 1);
  EXPECT_EQ(g_Settings.MaxFiles, 3);
}

#ifndef _WIN32
// Under Wine a dangling link cannot be made (CreateSymbolicLinkW makes nothing), and a
// dangling Unix link in the prefix is hidden from FindFirstFileW.
TEST(ConfigFound, DanglingLinkIsThere) {
  path folder = unit::FreshFolder();
  // The link exists but its target does not, so the flag has to follow the name in the folder and
  // not a successful open.
  unit::fs::create_symlink(folder / "gone.txt", folder / "QEV_Log_Config.txt");
  g_Settings.Size = 77;
  EXPECT_EQ(ReadFolder(folder), 1);  // found, and read as nothing
  EXPECT_EQ(g_Settings.Size, 30);
}

TEST(ConfigLines, LocationNamingADanglingLinkIsStoredNotCreated) {
  path folder = unit::FreshFolder();
  unit::fs::create_symlink(folder / "gone", folder / "logs");
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "Location=" + (folder / "logs").generic_string() + "\n");
  ReadFolder(folder);
  // The name is already taken by the link, so the location is accepted as it is; the last check
  // shows that nothing was made at the link's target.
  EXPECT_EQ(g_Settings.Location, (folder / "logs").generic_u16string());
  EXPECT_TRUE(unit::fs::is_symlink(folder / "logs"));
  EXPECT_FALSE(unit::fs::exists(folder / "gone"));
}
#endif

// The bytes before a read error still count, but not the line that it cut short.
TEST(ConfigReadError, EndsTheFileAndDropsTheCutLine) {
  path folder = unit::FreshFolder();
  // These 19 bytes can be read. Size=7 is a complete line and counts, Product = AB has lost its
  // end and is dropped rather than stored as AB, and LogLevel lies beyond the error. At a true end
  // of file a last line without a line end does count, as SizePlusSign shows.
  const std::string before = "Size=7\nProduct = AB";
  unit::WriteBytes(folder / "QEV_Log_Config.txt", before + "CDEF\nLogLevel=4\n");
  {
    unit::ReadFaultFrom fault(before.size());
    EXPECT_EQ(ReadFolder(folder), 1);
  }
  EXPECT_EQ(g_Settings.Size, 7);
  EXPECT_EQ(std::u16string(g_Settings.Product), u"Sample");
  EXPECT_EQ(g_Settings.LogLevel, 2);
}

// Files stitched from pieces of keys, values and odd bytes: whatever the reader
// takes must keep every setting within its bounds.
TEST(ConfigRandom, EverySettingStaysInBounds) {
  // The 300 x pass the product and version limits in one token, and 99999999999 passes the 32-bit
  // range. The NUL is built by count, because a "\0" literal would give an empty string. Adding
  // Location would let random text create folders.
  const std::string tokens[] = {"Size", "LogLevel", "TraceLevel", "MaxFiles", "EnableLogging", "EnableTracing",
                                "Product", "Version", "=", " ", "\t", "#", "\n", "\r", "\"", "-", "+", "0", "1",
                                "5", "9", "99999999999", "\xC3\xA9", "\xC2\xB5", "\xE4\xB8\xAD", "\xFF",
                                "\xF0\x9F\x98\x80", ".", std::string(300, 'x'), std::string(1, '\0')};
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(20240611);
  path folder = unit::FreshFolder();
  for (int file = 0; file < 300; ++file) {
    std::string bytes;
    // The count is drawn once per file, from 0 to 400 tokens, so an empty file can occur too.
    for (int n = std::uniform_int_distribution<int>(0, 400)(random); n > 0; --n)
      bytes += tokens[std::uniform_int_distribution<std::size_t>(0, std::size(tokens) - 1)(random)];
    unit::WriteBytes(folder / "QEV_Log_Config.txt", bytes);
    ReadFolder(folder);
    std::u16string product = g_Settings.Product, version = g_Settings.Version;
    // The lower bound holds because empty values are skipped and the default stays. A failure
    // prints the file's bytes and ends the test at that file.
    ASSERT_TRUE(product.size() >= 1 && product.size() <= 229) << bytes;
    ASSERT_TRUE(version.size() >= 1 && version.size() <= 15) << bytes;
    // The underscore is allowed by itself, since it stands in for every character that a name may
    // not have.
    for (char16_t c : product + version) ASSERT_TRUE(c == u'_' || qev::IsNameCharacter(c)) << bytes;
    // A number that overflowed instead of being clamped to 2147483647 could show up here as zero
    // or negative.
    ASSERT_GE(g_Settings.Size, 1);
    ASSERT_TRUE(g_Settings.LogLevel >= 1 && g_Settings.LogLevel <= 4);
    ASSERT_TRUE(g_Settings.TraceLevel == 5 || g_Settings.TraceLevel == 6);
    ASSERT_GE(g_Settings.MaxFiles, 1);
    ASSERT_TRUE(g_Settings.EnableLogging == 0 || g_Settings.EnableLogging == 1);
    ASSERT_TRUE(g_Settings.EnableTracing == 0 || g_Settings.EnableTracing == 1);
  }
}

}  // namespace
