// Log file names, the two forms of product and version, the header bytes and numbering.
#include <gtest/gtest.h>

#include <string>

#include "log_file.h"

namespace {

// Compares the log file name builder, the name and display forms of product and version, the
// header composer and the file numbering with literal expected results. The tests share no state,
// so they can run in any order. Narrow drops the high byte of each unit, which loses nothing here
// because the text passed to it is ASCII.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

TEST(LogFileName, FollowsThePattern) {
  char16_t name[256];
  qev::FormatLogFileName(u"C:\\Logs", u"Sample", u"1_0", 312, 1, name);
  EXPECT_EQ(Narrow(name), "C:\\Logs/QEV_API_Log_Sample_1_0_312_1.xml");
  qev::FormatLogFileName(u"", u"P", u"V", 7, 12, name);
  EXPECT_EQ(Narrow(name), "/QEV_API_Log_P_V_7_12.xml");
}

TEST(LogFileName, IsCutTo255Characters) {
  // The name buffer holds 255 units and the NUL. 250 letters take indexes 0 to 249, the slash is
  // at 250, and only the first four units of the fixed part still fit.
  std::u16string location(250, u'a');
  char16_t name[256];
  qev::FormatLogFileName(location.c_str(), u"Sample", u"1_0", 1, 1, name);
  EXPECT_EQ(std::char_traits<char16_t>::length(name), 255u);
  EXPECT_EQ(name[250], u'/');
}

TEST(ProductAndVersionForms, NameAndDisplayFormsUndoEachOther) {
  // Writable arrays, because both conversions change the text in place. A space and a dot both
  // become an underscore, so the way back depends on which argument the text is in.
  char16_t product[] = u"My Product";
  char16_t version[] = u"8.1.4";
  qev::ToNameForm(product, version);
  EXPECT_EQ(Narrow(product), "My_Product");
  EXPECT_EQ(Narrow(version), "8_1_4");
  qev::ToDisplayForm(product, version);
  EXPECT_EQ(Narrow(product), "My Product");
  EXPECT_EQ(Narrow(version), "8.1.4");
}

TEST(Header, DefaultHeaderIs212Bytes) {
  char out[512];
  std::size_t n = qev::ComposeHeader(u"Sample", u"1.0", "2021-03-03T08:07:06+02:00", out, sizeof out);
  EXPECT_EQ(n, 212u);
  EXPECT_EQ(std::string(out, n),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<?xml-stylesheet type=\"text/xsl\" href=\"QEV_Log.xsl\"?>\n"
            "<QEV_Log>\n<Product>Sample</Product>\n<Version>1.0</Version>\n"
            "<TimeStamp>2021-03-03T08:07:06+02:00</TimeStamp>\n</QEV_Log>\n");
}

TEST(Header, NarrowsProductAndStopsAboveU00FF) {
  char out[512];
  // U+0101 ends the product, so the "cd" after it is lost although it would fit in a byte each.
  std::size_t n = qev::ComposeHeader(u"Ab\u0101cd", u"\u00e9", "T", out, sizeof out);
  std::string header(out, n);
  EXPECT_NE(header.find("<Product>Ab</Product>"), std::string::npos);
  EXPECT_NE(header.find("<Version>\xE9</Version>"), std::string::npos);
}

TEST(FileNumber, OnlyEqualityWrapsToOne) {
  struct Case {
    // A number already past the limit keeps counting: 3 of 2 gives 4, while 3 of 3 goes back to 1.
    int current, maxFiles, expected;
  } cases[] = {{0, 5, 1}, {1, 3, 2}, {3, 3, 1}, {1, 1, 1}, {3, 2, 4}, {5, 2, 6}, {2, 5, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(qev::NextFileNumber(c.current, c.maxFiles), c.expected) << c.current << " of " << c.maxFiles;
}

}  // namespace
