// The platform backend of this target (platform/linux/ or win32.cpp) against its contract:
// byte-level files, names, the current directory, local time and character typing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "bounded_call.h"
#include "platform/platform.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace platform = qev::platform;

// The scratch paths are ASCII: each byte is one code unit.
std::u16string Name(const fs::path& path) {
  // The step through unsigned char keeps a byte from 0x80 up from being sign-extended where char
  // is signed.
  std::u16string out;
  for (char c : path.string()) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

std::string ReadAll(platform::File file, std::uint64_t at, std::size_t capacity) {
  std::string bytes(capacity, '\0');
  // Starts at a count that no read here can give, as the callers pass a capacity of 16. A ReadAt
  // that left it unset would yield 99 bytes and fail the comparison.
  std::size_t got = 99;
  EXPECT_TRUE(platform::ReadAt(file, at, bytes.data(), capacity, &got));
  bytes.resize(got);
  return bytes;
}

// A fresh folder of this test's own, under the temporary directory.
fs::path Scratch() { return unit::FreshFolder(); }

TEST(PlatformFiles, TemporaryFileWritesReadsAndTruncates) {
  platform::File file = platform::CreateTemporaryFile();
  ASSERT_NE(file, platform::kInvalidFile);
  ASSERT_TRUE(platform::WriteAt(file, 0, "abcdef", 6));
  // X and Y replace the "ef" at offsets 4 and 5, and Z lands at offset 6, so the size becomes 7
  // and not 9.
  ASSERT_TRUE(platform::WriteAt(file, 4, "XYZ", 3));  // over the end: the file grows
  std::uint64_t size = 0;
  ASSERT_TRUE(platform::GetFileSize(file, &size));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(ReadAll(file, 0, 16), "abcdXYZ");
  EXPECT_EQ(ReadAll(file, 7, 16), "");  // at the end: nothing, and no error
  // Cutting to 2 must change both the reported size and what a read from the start returns, so
  // both are checked.
  ASSERT_TRUE(platform::TruncateFile(file, 2));
  ASSERT_TRUE(platform::GetFileSize(file, &size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(ReadAll(file, 0, 16), "ab");
  platform::CloseFile(file);
}

TEST(PlatformFiles, NamesFoldersAndMissingFiles) {
  fs::path folder = Scratch();
  std::u16string sub = Name(folder / "sub"), missing = Name(folder / "missing.txt");
  // Asked before the folder is made, so that the later positive answer is due to CreateFolder
  // alone.
  EXPECT_FALSE(platform::PathExists(sub.c_str()));
  EXPECT_TRUE(platform::CreateFolder(sub.c_str()));
  EXPECT_FALSE(platform::CreateFolder(sub.c_str()));  // already there
  EXPECT_TRUE(platform::PathExists(sub.c_str()));
  // A plain POSIX open for reading succeeds on a directory, so the backend has to refuse folders
  // itself.
  EXPECT_EQ(platform::OpenForReading(sub.c_str()), platform::kInvalidFile);
  EXPECT_EQ(platform::OpenForWriting(sub.c_str()), platform::kInvalidFile);
  EXPECT_EQ(platform::OpenForReading(missing.c_str()), platform::kInvalidFile);
  // Opening for writing must not create the file. The PathExists check after it would show one
  // left behind by either attempt.
  EXPECT_EQ(platform::OpenForWriting(missing.c_str()), platform::kInvalidFile);
  EXPECT_FALSE(platform::PathExists(missing.c_str()));
}

TEST(PlatformFiles, LogFileIsCreatedEmptyOverAnOldOne) {
  fs::path folder = Scratch();
  // The unnamed stream is destroyed at the end of this statement, so the old content is on disk
  // and the file is closed before CreateLogFile opens it.
  std::ofstream(folder / "log.xml") << "old content";
  std::u16string name = Name(folder / "log.xml");
  platform::File file = platform::CreateLogFile(name.c_str());
  ASSERT_NE(file, platform::kInvalidFile);
  // A nonzero start shows that GetFileSize really stored the 0 expected below.
  std::uint64_t size = 99;
  ASSERT_TRUE(platform::GetFileSize(file, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(platform::WriteAt(file, 0, "<x/>\n", 5));
  platform::CloseFile(file);
  EXPECT_EQ(fs::file_size(folder / "log.xml"), 5u);
  // The parent folder is not made on demand: a missing one makes the creation fail.
  EXPECT_EQ(platform::CreateLogFile(Name(folder / "no-such-folder" / "log.xml").c_str()), platform::kInvalidFile);
}

// While one handle holds a log file, creating it again fails and empties nothing.
TEST(PlatformFiles, LogFileHeldElsewhereIsNotCreatedAgain) {
  fs::path folder = Scratch();
  std::u16string name = Name(folder / "log.xml");
  platform::File first = platform::CreateLogFile(name.c_str());
  ASSERT_NE(first, platform::kInvalidFile);
  ASSERT_TRUE(platform::WriteAt(first, 0, "<x/>\n", 5));
  // A backend that emptied the file before finding it held would lose the five bytes written
  // above, and the size check at the end would then see 0.
  EXPECT_EQ(platform::CreateLogFile(name.c_str()), platform::kInvalidFile);
  platform::CloseFile(first);
  EXPECT_EQ(fs::file_size(folder / "log.xml"), 5u);
}

// While one handle holds the lock, another open gives up after its wait; once the
// holder is closed, the next open has the lock at once.
TEST(PlatformFiles, LockedAppendGivesUpWhileHeld) {
  std::u16string name = Name(Scratch() / "list.properties");
  platform::File first = platform::OpenLockedForAppend(name.c_str(), 0);
  ASSERT_NE(first, platform::kInvalidFile);
  support::FinishesWithin(10, [&] {
    EXPECT_EQ(platform::OpenLockedForAppend(name.c_str(), 50), platform::kInvalidFile);
  });
  platform::CloseFile(first);
  platform::File again = platform::OpenLockedForAppend(name.c_str(), 0);
  EXPECT_NE(again, platform::kInvalidFile);
  platform::CloseFile(again);
}

// Append writes at the end the file has at that moment: not where a read left the
// handle, and after what another handle wrote.
TEST(PlatformFiles, AppendGoesToTheCurrentEnd) {
  fs::path file = Scratch() / "list.properties";
  std::u16string name = Name(file);
  platform::File list = platform::OpenLockedForAppend(name.c_str(), 0);
  ASSERT_NE(list, platform::kInvalidFile);
  EXPECT_TRUE(platform::Append(list, "one|", 4));
  EXPECT_EQ(ReadAll(list, 0, 2), "on");
  std::string expected = "one|";
#ifndef _WIN32  // the lock is advisory here: a program that ignores it can still write
  platform::File other = platform::OpenForWriting(name.c_str());
  EXPECT_TRUE(platform::WriteAt(other, 4, "mid|", 4));
  platform::CloseFile(other);
  expected += "mid|";
#endif
  EXPECT_TRUE(platform::Append(list, "two|", 4));
  platform::CloseFile(list);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected + "two|");
}

// A device opens under a plain name, and none of the logger's opens may take it for a file.
TEST(PlatformFiles, DeviceIsNoFile) {
#ifdef _WIN32
  const std::u16string device = u"NUL";
#else
  const std::u16string device = u"/dev/null";
#endif
  EXPECT_EQ(platform::OpenForReading(device.c_str()), platform::kInvalidFile);
  EXPECT_EQ(platform::OpenForWriting(device.c_str()), platform::kInvalidFile);
  EXPECT_EQ(platform::CreateLogFile(device.c_str()), platform::kInvalidFile);
  EXPECT_EQ(platform::OpenLockedForAppend(device.c_str(), 0), platform::kInvalidFile);
}

// A new file is made only under a name that nothing has, a link that leads nowhere too.
TEST(PlatformFiles, NewFileTakesNoNameThatExists) {
  fs::path folder = Scratch();
  std::ofstream(folder / "taken") << "old";
  std::u16string taken = Name(folder / "taken"), fresh = Name(folder / "fresh");
  EXPECT_EQ(platform::CreateNewFile(taken.c_str()), platform::kInvalidFile);
  platform::File file = platform::CreateNewFile(fresh.c_str());
  ASSERT_NE(file, platform::kInvalidFile);
  EXPECT_TRUE(platform::WriteAt(file, 0, "new", 3));
  EXPECT_TRUE(platform::FlushFile(file));
  platform::CloseFile(file);
  EXPECT_EQ(fs::file_size(folder / "taken"), 3u);
#ifndef _WIN32
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  EXPECT_EQ(platform::CreateNewFile(Name(folder / "dangling").c_str()), platform::kInvalidFile);
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
#endif
}

TEST(PlatformProcess, CurrentDirectoryFitsOrFails) {
  std::u16string expected = Name(fs::current_path());
  char16_t buffer[4096];
  ASSERT_TRUE(platform::CurrentDirectory(buffer, 4096));
  EXPECT_EQ(std::u16string(buffer), expected);
  // The capacity counts the terminator. A path of 4 units fails with a capacity of 4 and succeeds
  // with 5.
  EXPECT_FALSE(platform::CurrentDirectory(buffer, expected.size()));  // no room for the NUL
  EXPECT_TRUE(platform::CurrentDirectory(buffer, expected.size() + 1));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Counts years from March, so January and February belong to the year before and a leap day is
  // the last day of its year.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives (-1 - 399) / 400 = -1, where plain division would
  // give 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - static_cast<int>(era * 400);
  // Day of the year with 1 March as 0. For 1 January the month index is 10, and (153 * 10 + 2) / 5
  // gives 306.
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01 the era is 4, yoe 369 and doe 135080; 4 *
  // 146097 + 135080 is 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// Local time less its offset is the moment itself, in winter and in summer alike.
TEST(PlatformTime, LocalTimeAndOffsetAgreeWithTheMoment) {
  // The moments fall in January 2021, in June 2021 and one day after the epoch. The sum with 0LL
  // gives the last value the type of the others, as a braced list in a range-for needs a single
  // type.
  for (std::int64_t ms : {1610000000123LL, 1625000000999LL, 0LL + 86400000}) {
    platform::LocalTime t = platform::LocalTimeAt(ms);
    // The offset is positive east of UTC, so it is taken off: at +120 minutes, 7200 seconds are
    // subtracted from the local reading.
    std::int64_t seconds = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second -
                           static_cast<std::int64_t>(t.utcOffsetMinutes) * 60;
    // The division drops the 123 and 999 milliseconds. A backend that rounded 999 up would be one
    // second off here.
    EXPECT_EQ(seconds, ms / 1000) << ms;
  }
  std::int64_t now = platform::WallClockMs();
  // The two clocks are read one after the other, so they may differ a little; five seconds leaves
  // room for a slow run.
  EXPECT_NEAR(static_cast<double>(now),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              5000.0);
}

TEST(PlatformText, LettersAndDigitsFromU0100) {
  // Letters and digits of several scripts must be accepted, while a space, a symbol and a currency
  // sign from the same range must not. The description is printed on failure to tell which unit
  // went wrong.
  struct Case {
    const char* description;
    char16_t unit;
    bool expected;
  } cases[] = {{"LatinCapitalAWithMacron", u'\u0100', true}, {"GreekSmallAlpha", u'\u03B1', true},
               {"CyrillicCapitalZhe", u'\u0416', true},      {"ArabicIndicDigitZero", u'\u0660', true},
               {"CjkIdeograph", u'\u4E00', true},            {"EnQuad", u'\u2000', false},
               {"Snowman", u'\u2603', false},                {"EuroSign", u'\u20AC', false}};
  for (const Case& c : cases) EXPECT_EQ(platform::IsLetterOrDigit(c.unit), c.expected) << c.description;
}

}  // namespace

#ifndef _WIN32
// A name that is no valid UTF-8 comes back as the text files read such bytes: one
// U+FFFD for each maximal invalid part, and a valid character after it left whole.
TEST(PlatformText, InvalidUtf8InANameDecodesAsInTextFiles) {
  struct Case {
    const char* bytes;
    std::u16string units;
  } const cases[] = {
      {"a\xE2\x82" "b", u"a\uFFFDb"},           // a three-byte form cut short by a letter
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // an overlong slash
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\U0001F600"},
  };
  fs::path folder = Scratch();
  fs::path before = fs::current_path();
  for (const Case& c : cases) {
    fs::path named = folder / c.bytes;
    ASSERT_TRUE(fs::create_directory(named)) << c.bytes;
    fs::current_path(named);
    char16_t cwd[4096];
    bool read = platform::CurrentDirectory(cwd, 4096);
    fs::current_path(before);
    ASSERT_TRUE(read);
    std::u16string text(cwd);
    EXPECT_EQ(text.substr(text.rfind(u'/') + 1), c.units) << c.bytes;
  }
}
#endif

#ifndef _WIN32
// Every allocation of this program goes through malloc, and fails on a thread that asks
// it to: the replaced forms pair with each other, under AddressSanitizer too.
namespace {
thread_local bool t_AllocationsFail = false;

void* Allocate(std::size_t size) { return t_AllocationsFail ? nullptr : std::malloc(size == 0 ? 1 : size); }

void* AllocateOrThrow(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

// Allocations fail on this thread while one of these lives, and not after, however it ends.
struct AllocationsFail {
  AllocationsFail() { t_AllocationsFail = true; }
  ~AllocationsFail() { t_AllocationsFail = false; }
};
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

void CountName(const char16_t*, void* count) { ++*static_cast<int*>(count); }

// The calls that take a path make it in a buffer of their own: a host out of memory
// still finds, makes, lists, opens, replaces and removes its files, and no exception
// comes out of any of them.
TEST(PlatformFiles, PathsNeedNoMemory) {
  fs::path folder = Scratch();
  std::ofstream(folder / "old") << "old";
  std::u16string old = Name(folder / "old"), fresh = Name(folder / "fresh"), sub = Name(folder / "sub"),
                 here = Name(folder);
  char16_t followed[4096] = {};
  int listed = 0;
  bool exists, made, listable, followable, identical, flushed, removed;
  platform::File reading, writing, created, temporary;
  platform::Replaced replaced;
  {
    AllocationsFail failing;
    exists = platform::PathExists(old.c_str());
    made = platform::CreateFolder(sub.c_str());
    listable = platform::ListFolder(here.c_str(), CountName, &listed);
    reading = platform::OpenForReading(old.c_str());
    writing = platform::OpenForWriting(old.c_str());
    followable = platform::FollowLinks(old.c_str(), followed, 4096);
    created = platform::CreateNewFile(fresh.c_str());
    identical = created != platform::kInvalidFile && platform::CopyIdentity(old.c_str(), created);
    flushed = created != platform::kInvalidFile && platform::WriteAt(created, 0, "new", 3) && platform::FlushFile(created);
    platform::CloseFile(created);
    replaced = platform::ReplaceWith(old.c_str(), fresh.c_str());
    temporary = platform::CreateTemporaryFile();
    removed = platform::RemoveFile(old.c_str());
  }
  EXPECT_TRUE(exists);
  EXPECT_TRUE(made);
  EXPECT_TRUE(listable);
  EXPECT_EQ(listed, 4);  // ".", "..", "old" and "sub"
  EXPECT_NE(reading, platform::kInvalidFile);
  EXPECT_NE(writing, platform::kInvalidFile);
  EXPECT_TRUE(followable);
  EXPECT_EQ(std::u16string(followed), old);
  EXPECT_NE(created, platform::kInvalidFile);
  EXPECT_TRUE(identical);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(replaced, platform::Replaced::Done);
  EXPECT_NE(temporary, platform::kInvalidFile);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(folder / "old"));
  EXPECT_FALSE(fs::exists(folder / "fresh"));  // it went to the old name, then was removed
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  for (platform::File file : {reading, writing, temporary}) platform::CloseFile(file);
}

}  // namespace
#endif
