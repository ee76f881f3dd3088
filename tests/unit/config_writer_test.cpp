// The configuration writer: the exact bytes of a rewrite from each kind of old file
// and argument, the calls that must return 501 and touch nothing, and a rewrite cut
// short by a full disk, which must leave the old file whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config_writer.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "platform/win32_calls.h"
#endif
#include "private_machine.h"
#include "read_only.h"
#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

using unit::fs::path;
namespace fs = unit::fs;

// The defaults are values the writer accepts, and kWritten is their text form, so a change to one
// needs the same change in the other. An unset optional stands for a null pointer argument, which
// is a different input from an empty string.
struct Args {
  std::optional<std::u16string> location = u"C:/logs", product = u"My App", version = u"2.1";
  std::int32_t size = 7, logLevel = 3, traceLevel = 6, maxFiles = 4, enableLogging = 1, enableTracing = 0;
};

std::int32_t Rewrite(const std::optional<std::u16string>& folder, const Args& a) {
  // Takes the optional by reference, so the pointer it gives belongs to the caller's string and
  // stays valid through the call. A copy here would leave it dangling.
  auto text = [](const std::optional<std::u16string>& s) { return s ? s->c_str() : nullptr; };
  return qev::RewriteLogConfig(text(folder), text(a.location), text(a.product), text(a.version), a.size, a.logLevel,
                               a.traceLevel, a.maxFiles, a.enableLogging, a.enableTracing);
}

using Values = std::array<std::string, 9>;
// In the order of the setting lines in the file, so an index picks a setting: 0 is Location, 1
// Product, 2 Version. Numbers are held as the text expected in the file.
const Values kWritten = {"C:/logs", "My App", "2.1", "7", "3", "6", "4", "1", "0"};

// The mark, the kept lines and the nine setting lines with these values.
std::string NewFile(const std::string& kept, const Values& v = kWritten) {
  // The order counts twice: it is the order of the lines in the file, and each key is paired with
  // the value at the same index.
  const char* keys[] = {"Location", "Product", "Version", "Size", "LogLevel",
                        "TraceLevel", "MaxFiles", "EnableLogging", "EnableTracing"};
  std::string bytes = "\xEF\xBB\xBF" + kept;
  // The ninth line gets no line end. The second rewrite in GiveTheBytes therefore also proves that
  // an unterminated last setting line is recognised and dropped.
  for (std::size_t i = 0; i < 9; ++i) bytes += std::string(keys[i]) + " = " + v[i] + (i < 8 ? "\r\n" : "");
  return bytes;
}

// Lets a table row state just the arguments it changes, inside one expression. The change works on
// a fresh Args, so rows cannot affect each other.
Args With(const std::function<void(Args&)>& change) {
  Args a;
  change(a);
  return a;
}

// Pairs with With: one changes an argument, the other the text expected for it. An empty value
// means the key is still written, with nothing after the equals sign and space.
Values WrittenWith(std::size_t index, const std::string& value) {
  Values v = kWritten;
  v[index] = value;
  return v;
}

// Puts the FF FE mark first, then the low byte of each unit before the high one: U+4E2D becomes 2D
// 4E. Units are copied one by one, so a surrogate pair would come out as two units, as UTF-16
// wants.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  return bytes;
}

// An empty expected text can mark a refusal because a successful rewrite holds at least the mark
// and nine setting lines.
struct RewriteCase {
  const char* description;
  std::string old;
  Args args;
  std::string expected;  // empty: the call returns 501 and the old bytes stay
};

class Rewrites : public testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrites, GiveTheBytes) {
  const RewriteCase& c = GetParam();
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, c.old);
  std::int32_t result = Rewrite(folder.u16string(), c.args);
  if (c.expected.empty()) {
    EXPECT_EQ(result, 501);
    EXPECT_EQ(unit::ReadBytes(file), c.old);
    return;
  }
  ASSERT_EQ(result, 0);
  EXPECT_EQ(unit::ReadBytes(file), c.expected);
  // A location of "a\nb" puts "b" on a line of its own. One-character lines are kept, so a second
  // rewrite would carry that "b" over as an old line and the bytes would differ. The repeat check
  // cannot hold for such a row.
  bool lineEndInArgument = c.args.location && c.args.location->find(u'\n') != std::u16string::npos;
  if (lineEndInArgument) return;
  // The same call again drops the nine lines it wrote and keeps the rest as it is.
  ASSERT_EQ(Rewrite(folder.u16string(), c.args), 0);
  EXPECT_EQ(unit::ReadBytes(file), c.expected);
}

// 600 characters before the line end. The reader takes 511 at a time: the first piece starts with
// # and is kept, while the remaining 89 are all "c" and are dropped as a piece of their own.
const std::string k600Comment = "#" + std::string(599, 'c') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Rewrites,
    testing::Values(
        RewriteCase{"EmptyOldFile", "", {}, NewFile("")},
        RewriteCase{"SettingsOnlyAreAllDropped", "Location = x\r\nSize=3\nEnableTracing = 1", {}, NewFile("")},
        RewriteCase{"CommentsByFirstOrSecondCharacter",
                    "#one\r\n #two\r\nx#three\r\n  #four\r\nab#\r\nab\r\n\r\nq\r\n#\r\nSize = 5 # five\r\n",
                    {}, NewFile("#one\r\n #two\r\nx#three\r\n\r\nq\r\n#\r\n")},
        RewriteCase{"BareLfBecomesCrLf", "#a\n\n#b\r\nz\n", {}, NewFile("#a\r\n\r\n#b\r\nz\r\n")},
        RewriteCase{"OtherCrKept", "#a\rb\r\n\r\r\n", {}, NewFile("#a\rb\r\n\r\r\n")},
        RewriteCase{"LastLineWithoutLineEndGetsOne", "#last", {}, NewFile("#last\r\n")},
        RewriteCase{"OneCharacterLastLine", "#a\r\nz", {}, NewFile("#a\r\nz\r\n")},
        RewriteCase{"CommentOf600KeepsItsFirstPiece", k600Comment, {},
                    NewFile("#" + std::string(510, 'c') + "\r\n")},
        RewriteCase{"CommentOf600WithAKeptRest", "#" + std::string(510, 'c') + "#rest\n", {},
                    NewFile("#" + std::string(510, 'c') + "#rest\r\n")},
        RewriteCase{"SettingOf600WithAKeptRest", "Size=" + std::string(506, '9') + "#rest\n", {},
                    NewFile("#rest\r\n")},
        RewriteCase{"CommentOf1200KeepsFirstAndThirdPieces",
                    "#" + std::string(510, 'c') + std::string(511, 'd') + "#e\n", {},
                    NewFile("#" + std::string(510, 'c') + "\r\n#e\r\n")},
        RewriteCase{"PairAcrossTheCutKeptWhole", "#" + std::string(509, 'c') + "\xF0\x9F\x98\x80\r\n", {},
                    NewFile("#" + std::string(509, 'c') + "\xF0\x9F\x98\x80\r\n")},
        RewriteCase{"PairAcrossTheCutWithADroppedRest", "#" + std::string(509, 'c') + "\xF0\x9F\x98\x80Size=3\r\n",
                    {}, NewFile("#" + std::string(509, 'c') + "\xEF\xBF\xBD\r\n")},
        RewriteCase{"NoMarkInOneMarkOut", "#x\r\n", {}, NewFile("#x\r\n")},
        RewriteCase{"MarkInOneMarkOut", "\xEF\xBB\xBF#x\r\n", {}, NewFile("#x\r\n")},
        RewriteCase{"Utf16LeOldFileComesOutUtf8", Utf16Le(u"#\u00e9\u4e2d\r\nSize = 3\r\n"), {},
                    NewFile("#\xC3\xA9\xE4\xB8\xAD\r\n")},
        RewriteCase{"BigEndianMarkRefused", "\xFE\xFF\0#\0\n", {}, ""},
        RewriteCase{"NulCutsACommentButNotItsLineEnd", std::string("#a\0b\r\n#c\r\n", 10), {},
                    NewFile("#a\r\n#c\r\n")},
        RewriteCase{"InvalidUtf8InACommentIsReplaced", "#\xFF\xC3\r\n", {}, NewFile("#\xEF\xBF\xBD\xEF\xBF\xBD\r\n")},
        RewriteCase{"LocationOf254Written", "", With([](Args& a) { a.location = std::u16string(254, u'l'); }),
                    NewFile("", WrittenWith(0, std::string(254, 'l')))},
        RewriteCase{"LocationOf255NotWritten", "", With([](Args& a) { a.location = std::u16string(255, u'l'); }),
                    NewFile("", WrittenWith(0, ""))},
        RewriteCase{"ProductOf229Written", "", With([](Args& a) { a.product = std::u16string(229, u'p'); }),
                    NewFile("", WrittenWith(1, std::string(229, 'p')))},
        RewriteCase{"ProductOf230NotWritten", "", With([](Args& a) { a.product = std::u16string(230, u'p'); }),
                    NewFile("", WrittenWith(1, ""))},
        RewriteCase{"VersionOf14Written", "", With([](Args& a) { a.version = std::u16string(14, u'v'); }),
                    NewFile("", WrittenWith(2, std::string(14, 'v')))},
        RewriteCase{"VersionOf15NotWritten", "", With([](Args& a) { a.version = std::u16string(15, u'v'); }),
                    NewFile("", WrittenWith(2, ""))},
        RewriteCase{"NumbersBelowTheirRanges", "", With([](Args& a) {
                      a.size = 0, a.logLevel = 0, a.traceLevel = 4, a.maxFiles = -1, a.enableLogging = -1,
                      a.enableTracing = -2147483647 - 1;
                    }),
                    NewFile("", {"C:/logs", "My App", "2.1", "", "", "", "", "", ""})},
        RewriteCase{"NumbersAboveTheirRanges", "", With([](Args& a) {
                      a.size = 2147483647, a.logLevel = 5, a.traceLevel = 7, a.maxFiles = 1, a.enableLogging = 2,
                      a.enableTracing = 1;
                    }),
                    NewFile("", {"C:/logs", "My App", "2.1", "2147483647", "", "", "1", "", "1"})},
        RewriteCase{"NullAndEmptyStrings", "", With([](Args& a) {
                      a.location.reset(), a.product = u"", a.version.reset();
                    }),
                    NewFile("", {"", "", "", "7", "3", "6", "4", "1", "0"})},
        RewriteCase{"StringsWrittenUnchanged", "", With([](Args& a) {
                      a.location = u"\"C:\\a b\"", a.product = u"\u00e9\U0001F600#", a.version = u"8.1 beta";
                    }),
                    NewFile("", {"\"C:\\a b\"", "\xC3\xA9\xF0\x9F\x98\x80#", "8.1 beta", "7", "3", "6", "4", "1",
                                 "0"})},
        RewriteCase{"LineEndInAnArgument", "", With([](Args& a) { a.location = u"a\nb"; }),
                    NewFile("", WrittenWith(0, "a\r\nb"))}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.description); });

// Every file and folder below a folder, with the bytes of each file.
std::map<std::string, std::string> Snapshot(const path& folder) {
  // A sorted map, because the directory iterator gives entries in no fixed order. A temporary file
  // left behind by the writer would show up as an extra key.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    tree[entry.path().generic_string()] = entry.is_directory() ? "<folder>" : unit::ReadBytes(entry.path());
  return tree;
}

// The prepared argument may be unset, which Rewrite passes on as a null folder.
struct RefusedCase {
  const char* description;
  // Prepares the test's folder; gives the folder argument.
  std::function<std::optional<std::u16string>(const path&)> prepare;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, Returns501AndTouchesNothing) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "#keep\r\nSize = 3\r\n");
  // Runs before the snapshot, so whatever the case creates counts as the state to preserve. The
  // valid file in the parent folder would reveal a call that wrote there instead.
  std::optional<std::u16string> argument = GetParam().prepare(folder);
  auto before = Snapshot(folder);
  EXPECT_EQ(Rewrite(argument, Args{}), 501);
  EXPECT_EQ(Snapshot(folder), before);
}

// A folder whose path has exactly this many characters, holding a configuration file.
std::u16string FolderOfLength(const path& in, std::size_t length) {
  // The path so far must be shorter than the wanted length, since the subtraction is unsigned and
  // would wrap to a huge count. With a base of 40 characters and a length of 256, the last folder
  // name is 216 times "f".
  std::u16string base = in.generic_u16string() + u"/";
  path folder = base + std::u16string(length - base.size(), u'f');
  fs::create_directories(folder);
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "#inside\r\n");
  return folder.generic_u16string();
}

// The 256-character folder does hold a configuration file, so its length is the one thing that can
// cause the refusal. It pairs with the 255-character test below.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        RefusedCase{"NullFolder", [](const path&) { return std::nullopt; }},
        RefusedCase{"FolderOf256", [](const path& f) { return FolderOfLength(f, 256); }},
        RefusedCase{"FolderWithoutTheFile",
                    [](const path& f) {
                      fs::create_directory(f / "empty");
                      return (f / "empty").u16string();
                    }},
        RefusedCase{"MissingFolder", [](const path& f) { return (f / "missing").u16string(); }},
        RefusedCase{"FileThatIsAFolder",
                    [](const path& f) {
                      // The name exists but is a folder, so a check for existence alone would not
                      // be enough to refuse it.
                      fs::create_directories(f / "inner" / "QEV_Log_Config.txt");
                      return (f / "inner").u16string();
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.description); });

TEST(RewriteFolder, FolderOf255PassesTheLengthTest) {
  path folder = unit::FreshFolder();
  // The limit applies to the folder argument, not to the whole file path, which is 274 characters
  // here with the separator and the file name.
  std::u16string longest = FolderOfLength(folder, 255);
  ASSERT_EQ(Rewrite(longest, Args{}), 0);
  EXPECT_EQ(unit::ReadBytes(path(longest) / "QEV_Log_Config.txt"), NewFile("#inside\r\n"));
}

TEST(RewriteFolder, TrailingSeparatorIsAccepted) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "");
  ASSERT_EQ(Rewrite(folder.u16string() + u"/", Args{}), 0);
  EXPECT_EQ(unit::ReadBytes(folder / "QEV_Log_Config.txt"), NewFile(""));
}

TEST(RewriteFolder, ReadOnlyFileStaysAsItWas) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, "#keep\r\nSize = 3\r\n");
  std::string problem = support::MakeReadOnly(file);
  if (!problem.empty()) {
    support::UndoReadOnly(file);
    GTEST_SKIP() << "cannot make a read-only file here: " << problem;
  }
  std::int32_t result = Rewrite(folder.u16string(), Args{});
  support::UndoReadOnly(file);
  EXPECT_EQ(result, 501);
  EXPECT_EQ(unit::ReadBytes(file), "#keep\r\nSize = 3\r\n");
}

// Gives write access back to a folder when the test ends, however it ends.
struct ReadOnlyUntilTheEnd {
  path folder;
  explicit ReadOnlyUntilTheEnd(path f) : folder(std::move(f)) {}
  ~ReadOnlyUntilTheEnd() {
    if (!folder.empty()) support::UndoReadOnly(folder);
  }
};

// The names in a folder, but for the configuration file.
std::vector<std::string> OtherNames(const path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "QEV_Log_Config.txt") names.push_back(entry.path().filename().string());
  return names;
}

// A handle opened before a rewrite still reads the old file whole: the new one took its
// place and was not written over it.
TEST(RewriteReplace, ReaderOfTheOldFileKeepsReadingIt) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  const std::string old = "#keep\r\nSize = 3\r\n";
  unit::WriteBytes(file, old);
  std::u16string name = file.u16string();
  qev::platform::File reader = qev::platform::OpenForReading(name.c_str());
  ASSERT_NE(reader, qev::platform::kInvalidFile);
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
  std::string seen(256, '\0');
  std::size_t got = 0;
  EXPECT_TRUE(qev::platform::ReadAt(reader, 0, seen.data(), seen.size(), &got));
  qev::platform::CloseFile(reader);
  EXPECT_EQ(seen.substr(0, got), old);
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
  EXPECT_TRUE(OtherNames(folder).empty());
}

// A folder that takes no new file while the file itself may be written.
TEST(RewriteReplace, FolderThatTakesNoNewFileIsRewrittenInPlace) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, "#keep\r\nSize = 3\r\n");
  std::string problem = support::MakeFolderReadOnly(folder);
  ReadOnlyUntilTheEnd undo(folder);
  if (!problem.empty()) GTEST_SKIP() << "cannot make a read-only folder here: " << problem;
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
  EXPECT_TRUE(OtherNames(folder).empty());
}

// Rewrites that take turns at two contents: the same kept lines, another product.
const char kRewriteFolderVariable[] = "QEV_REWRITE_FOLDER";
const char kRewriteCountVariable[] = "QEV_REWRITE_COUNT";

Args TurnArgs(int turn) {
  return With([&](Args& a) { a.product = turn % 2 != 0 ? u"Odd" : u"Even"; });
}

std::string TurnFile(const std::string& kept, int turn) {
  return NewFile(kept, WrittenWith(1, turn % 2 != 0 ? "Odd" : "Even"));
}

std::string KeptComments(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "# a comment that a rewrite keeps, line " + std::to_string(i) + "\r\n";
  return lines;
}

// Started by the tests below in a process of its own: rewrites the folder's file the
// given number of times, odd turns first.
TEST(RewriteChild, DISABLED_RewritesInTurns) {
  const char* folder = std::getenv(kRewriteFolderVariable);
  const char* count = std::getenv(kRewriteCountVariable);
  ASSERT_TRUE(folder != nullptr && count != nullptr);
  std::u16string name = path(folder).u16string();
  for (int turn = 1; turn <= std::atoi(count); ++turn) ASSERT_EQ(Rewrite(name, TurnArgs(turn)), 0);
}

scenario::Child StartRewrites(const path& folder, int count) {
  scenario::SetProcessVariable(kRewriteFolderVariable, folder.string());
  scenario::SetProcessVariable(kRewriteCountVariable, std::to_string(count));
  return scenario::StartChild("RewriteChild.DISABLED_RewritesInTurns");
}

TEST(RewriteChild, DISABLED_EndsAtOnce) {}

TEST(RewriteChild, DISABLED_RunsForAMinute) { std::this_thread::sleep_for(std::chrono::seconds(60)); }

std::uint32_t ProcessIdOf(scenario::Child child) {
#ifdef _WIN32
  return GetProcessId(reinterpret_cast<HANDLE>(child));
#else
  return static_cast<std::uint32_t>(child);
#endif
}

// What a rewrite killed on the way leaves beside the file goes with the next rewrite
// once its process has ended, and only that: not the file of a process that runs, nor
// any other name.
TEST(RewriteReplace, TemporariesOfEndedProcessesGo) {
  path folder = unit::FreshFolder();
  unit::WriteBytes(folder / "QEV_Log_Config.txt", "#keep\r\n");
  scenario::Child ended = scenario::StartChild("RewriteChild.DISABLED_EndsAtOnce");
  scenario::Child running = scenario::StartChild("RewriteChild.DISABLED_RunsForAMinute");
  ASSERT_NE(ended, -1);
  ASSERT_NE(running, -1);
  const std::string gone = std::to_string(ProcessIdOf(ended)), runs = std::to_string(ProcessIdOf(running));
  ASSERT_TRUE(scenario::FinishChild(ended, 30000));
  const std::vector<std::string> stale = {"QEV_Log_Config.txt." + gone + "-0.tmp",
                                          "QEV_Log_Config.txt." + gone + "-17.tmp"};
  std::vector<std::string> kept = {"QEV_Log_Config.txt." + runs + "-0.tmp",
                                   "QEV_Log_Config.txt." + gone + "-0.tmp.keep",
                                   "QEV_Log_Config.txt." + gone + ".tmp",
                                   "QEV_Log_Config.txt.x" + gone + "-0.tmp",
                                   "Other.txt." + gone + "-0.tmp"};
  for (const auto& names : {stale, kept})
    for (const std::string& name : names) unit::WriteBytes(folder / name, "left by a kill");
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
  scenario::KillChild(running);
  std::vector<std::string> left = OtherNames(folder);
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(unit::ReadBytes(folder / "QEV_Log_Config.txt"), NewFile("#keep\r\n"));
}

// The whole file as the logger's reader opens it: "missing" when it cannot be opened.
std::string ReadAsTheLoggerDoes(const path& file) {
  std::u16string name = file.u16string();
  qev::platform::File reader = qev::platform::OpenForReading(name.c_str());
  if (reader == qev::platform::kInvalidFile) return "missing";
  std::string bytes, chunk(65536, '\0');
  std::size_t got = 0;
  while (qev::platform::ReadAt(reader, bytes.size(), chunk.data(), chunk.size(), &got) && got > 0)
    bytes.append(chunk, 0, got);
  qev::platform::CloseFile(reader);
  return bytes;
}

#ifdef _WIN32
BOOL WINAPI NoMove(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI NoReplaceFile(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
#endif

// Whether the backend's rename alone puts a file in place of one that a reader holds,
// the name never empty: Linux's rename does, and Windows' rename with POSIX semantics.
// Wine (8.0) has no such rename and refuses every move over an open file; its
// ReplaceFileW, the last resort, moves the old file away before the new one comes in.
bool ReplacesAHeldFileAtOnce(const path& folder) {
#ifdef _WIN32
  const path held = folder / "held", replacement = folder / "replacement";
  unit::WriteBytes(held, "old");
  unit::WriteBytes(replacement, "new");
  std::u16string heldName = held.u16string(), replacementName = replacement.u16string();
  qev::platform::File reader = qev::platform::OpenForReading(heldName.c_str());
  qev::platform::ReplaceCalls saved = qev::platform::g_ReplaceCalls;
  qev::platform::g_ReplaceCalls.moveFileEx = NoMove;
  qev::platform::g_ReplaceCalls.replaceFile = NoReplaceFile;
  bool renamed = qev::platform::ReplaceWith(heldName.c_str(), replacementName.c_str()) == qev::platform::Replaced::Done;
  qev::platform::g_ReplaceCalls = saved;
  qev::platform::CloseFile(reader);
  fs::remove(held);
  fs::remove(replacement);
  return renamed;
#else
  (void)folder;
  return true;
#endif
}

TEST(RewriteReplace, ReaderInAnotherProcessSeesTheOldOrTheNewFile) {
  path folder = unit::FreshFolder();
  const bool atOnce = ReplacesAHeldFileAtOnce(folder);
  path file = folder / "QEV_Log_Config.txt";
  const std::string kept = KeptComments(400), even = TurnFile(kept, 0), odd = TurnFile(kept, 1);
  unit::WriteBytes(file, even);
  scenario::Child writer = StartRewrites(folder, 300);
  ASSERT_NE(writer, -1);
  std::atomic<bool> ended{false};
  bool passed = false;
  std::thread waiter([&] {
    passed = scenario::FinishChild(writer, 120000);
    ended = true;
  });
  std::map<std::string, int> reads;
  while (!ended) {
    std::string bytes = ReadAsTheLoggerDoes(file);
    ++reads[bytes == even ? "even" : bytes == odd ? "odd" : bytes == "missing" ? "missing" : "neither"];
  }
  waiter.join();
  EXPECT_TRUE(passed);
  EXPECT_EQ(reads["neither"], 0);
  // Without that rename, a reader that holds the file through the whole retry of the
  // move (under load) finds no file for the moment between the two moves of ReplaceFileW.
  if (atOnce) EXPECT_EQ(reads["missing"], 0);
  EXPECT_GT(reads["odd"], 0);  // the reads overlapped the rewrites
  EXPECT_EQ(unit::ReadBytes(file), even);
  EXPECT_TRUE(OtherNames(folder).empty());
}

#ifdef _WIN32
// Wine counts no links (it gives 0): the count is read as Windows gives it, 2 here.
BOOL WINAPI TwoLinks(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  BOOL read = GetFileInformationByHandle(file, info);
  info->nNumberOfLinks = 2;
  return read;
}
#endif

// A second name of the file would keep the old content after a replace: the file is
// rewritten in place, and both names see the new one.
TEST(RewriteIdentity, HardLinkedFileIsRewrittenUnderBothNames) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt", other = folder / "other.txt";
  unit::WriteBytes(file, "#keep\r\nSize = 3\r\n");
  std::error_code error;
  fs::create_hard_link(file, other, error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
#ifdef _WIN32
  qev::platform::ReplaceCalls saved = qev::platform::g_ReplaceCalls;
  qev::platform::g_ReplaceCalls.getFileInformationByHandle = TwoLinks;
#endif
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
#ifdef _WIN32
  qev::platform::g_ReplaceCalls = saved;
#else
  EXPECT_EQ(fs::hard_link_count(file), 2u);
#endif
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
  EXPECT_EQ(unit::ReadBytes(other), NewFile("#keep\r\n"));
  EXPECT_EQ(OtherNames(folder), std::vector<std::string>{"other.txt"});
}

#ifdef _WIN32
// The new file takes the old one's attributes along with its place.
TEST(RewriteReplace, AttributesStay) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, "#keep\r\n");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileAttributesW(file.c_str(), kept) || GetFileAttributesW(file.c_str()) != kept)
    GTEST_SKIP() << "this file system keeps no such attributes";
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
  EXPECT_EQ(GetFileAttributesW(file.c_str()), kept);
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
  EXPECT_TRUE(OtherNames(folder).empty());
}
#endif

#ifdef _WIN32
// The replace's last resort, ReplaceFileW, made to end in each of its documented states
// (rename and move over the old name are refused, as while a program holds the old file
// without sharing delete). A move to the name once the old file has left it succeeds
// or, as while a scanner holds the new file, is refused. Whatever happens, the new
// content is somewhere in the folder: at the name, or beside it with 501.
struct HalfFailure {
  const char* description;
  DWORD error;  // NO_ERROR: the real ReplaceFileW
  enum { Stays, Removed, MovedAway } old;
  bool moveToFreeNameWorks;
  std::int32_t result;
  bool atTheName;  // else the new content is beside it
};

const HalfFailure* g_HalfFailure = nullptr;

BOOL WINAPI RefusedRename(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI MoveUnlessHeld(LPCWSTR from, LPCWSTR to, DWORD flags) {
  bool onTheOldFile = GetFileAttributesW(to) != INVALID_FILE_ATTRIBUTES;
  if (onTheOldFile || !g_HalfFailure->moveToFreeNameWorks) {
    SetLastError(onTheOldFile ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

BOOL WINAPI ReplaceInState(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID, LPVOID) {
  const HalfFailure& c = *g_HalfFailure;
  if (c.error == NO_ERROR) return ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr);
  if (c.old == HalfFailure::Removed) DeleteFileW(replaced);
  if (c.old == HalfFailure::MovedAway) MoveFileExW(replaced, (std::wstring(replaced) + L".moved-away").c_str(), 0);
  SetLastError(c.error);
  return FALSE;
}

class RewriteHalfFailure : public testing::TestWithParam<HalfFailure> {
 protected:
  void SetUp() override {
    g_HalfFailure = &GetParam();
    qev::platform::g_ReplaceCalls = {GetFileInformationByHandle, RefusedRename, MoveUnlessHeld, ReplaceInState};
  }
  void TearDown() override { qev::platform::g_ReplaceCalls = saved_; }
  qev::platform::ReplaceCalls saved_ = qev::platform::g_ReplaceCalls;
};

TEST_P(RewriteHalfFailure, KeepsACopyOfTheConfiguration) {
  const HalfFailure& c = GetParam();
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  const std::string old = "#keep\r\nSize = 3\r\n", rewritten = NewFile("#keep\r\n");
  unit::WriteBytes(file, old);
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), c.result);
  std::vector<std::string> beside;
  for (const std::string& name : OtherNames(folder))
    if (name != "QEV_Log_Config.txt.moved-away") beside.push_back(name);
  if (c.atTheName) {
    EXPECT_EQ(unit::ReadBytes(file), rewritten);
    EXPECT_TRUE(beside.empty());
  } else {
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(unit::ReadBytes(folder / beside[0]), rewritten);
  }
  if (c.old == HalfFailure::MovedAway) EXPECT_EQ(unit::ReadBytes(folder / "QEV_Log_Config.txt.moved-away"), old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteHalfFailure,
    testing::Values(
        HalfFailure{"ReplaceSucceeds", NO_ERROR, HalfFailure::Stays, true, 0, true},
        HalfFailure{"OldRemovedNewMoved", ERROR_UNABLE_TO_MOVE_REPLACEMENT, HalfFailure::Removed, true, 0, true},
        HalfFailure{"OldRemovedNewHeld", ERROR_UNABLE_TO_MOVE_REPLACEMENT, HalfFailure::Removed, false, 501, false},
        HalfFailure{"OldMovedAwayNewMoved", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, HalfFailure::MovedAway, true, 0, true},
        HalfFailure{"OldMovedAwayNewHeld", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, HalfFailure::MovedAway, false, 501,
                    false},
        // Both names as they were: the rewrite goes in place.
        HalfFailure{"OldNotRemoved", ERROR_UNABLE_TO_REMOVE_REPLACED, HalfFailure::Stays, false, 0, true},
        HalfFailure{"OtherError", ERROR_INVALID_PARAMETER, HalfFailure::Stays, false, 0, true}),
    [](const testing::TestParamInfo<HalfFailure>& info) { return std::string(info.param.description); });
#endif

#ifndef _WIN32
// A kill anywhere in a rewrite leaves the old file or the new one, and at most files
// of the recognisable name beside it.
TEST(RewriteReplace, KilledRewriteLeavesTheOldOrTheNewFile) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  const std::string kept = KeptComments(400), even = TurnFile(kept, 0), odd = TurnFile(kept, 1);
  unit::WriteBytes(file, even);
  const std::regex stray(R"(QEV_Log_Config\.txt\.[0-9]+-[0-9]+\.tmp)");
  std::minstd_rand random(13);
  for (int kill = 0; kill < 20; ++kill) {
    scenario::Child writer = StartRewrites(folder, 1000000);
    ASSERT_NE(writer, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
    scenario::KillChild(writer);
    std::string bytes = unit::ReadBytes(file);
    EXPECT_TRUE(bytes == even || bytes == odd) << "kill " << kill << " left " << bytes.size() << " bytes";
    for (const std::string& name : OtherNames(folder)) EXPECT_TRUE(std::regex_match(name, stray)) << name;
  }
  // The killed processes have ended: the next rewrite takes what they left.
  EXPECT_EQ(Rewrite(folder.u16string(), TurnArgs(0)), 0);
  EXPECT_TRUE(OtherNames(folder).empty());
}

TEST(RewriteReplace, SymbolicLinkStaysAndItsFileIsRewritten) {
  path folder = unit::FreshFolder();
  fs::create_directory(folder / "config");
  fs::create_directory(folder / "kept");
  unit::WriteBytes(folder / "kept" / "real.txt", "#keep\r\nSize = 3\r\n");
  fs::create_symlink("../kept/real.txt", folder / "config" / "QEV_Log_Config.txt");
  EXPECT_EQ(Rewrite((folder / "config").u16string(), Args{}), 0);
  ASSERT_TRUE(fs::is_symlink(folder / "config" / "QEV_Log_Config.txt"));
  EXPECT_EQ(fs::read_symlink(folder / "config" / "QEV_Log_Config.txt"), "../kept/real.txt");
  EXPECT_EQ(unit::ReadBytes(folder / "kept" / "real.txt"), NewFile("#keep\r\n"));
  EXPECT_TRUE(OtherNames(folder / "config").empty());
  EXPECT_EQ(fs::directory_iterator(folder / "kept")->path().filename(), "real.txt");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "kept"), fs::directory_iterator()), 1);
}

TEST(RewriteIdentity, ExtendedAttributeStays) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, "#keep\r\n");
  if (setxattr(file.c_str(), "user.qev.origin", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.qev.origin", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
  EXPECT_TRUE(OtherNames(folder).empty());
}

// A user that may write the file and its folder, but not give a file away, rewrites a
// file of another owner: the file keeps its owner, its group and its inode.
TEST(RewriteIdentity, FileOfAnotherOwnerKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, "#keep\r\n");
  ASSERT_EQ(chown(file.c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  struct stat before {}, after {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  pid_t child = fork();
  if (child == 0) {
    bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped && Rewrite(folder.u16string(), Args{}) == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(scenario::FinishChild(child, 30000));
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 1000u);
  EXPECT_EQ(after.st_gid, 1000u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
  EXPECT_TRUE(OtherNames(folder).empty());
}

TEST(RewriteReplace, PermissionBitsStay) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, "#keep\r\n");
  const auto bits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions(file, bits);
  EXPECT_EQ(Rewrite(folder.u16string(), Args{}), 0);
  EXPECT_EQ(fs::status(file).permissions(), bits);
  EXPECT_EQ(unit::ReadBytes(file), NewFile("#keep\r\n"));
}
#endif

#ifndef _WIN32
// A file size limit makes every write past it fail, as a full disk would. The kept
// lines fit in 370 bytes, the old file in 380, the new file needs about 760.
// In place (a folder that takes no new file) the old bytes are copied aside first, so
// an old file past the limit fails there, while a replace never copies it.
struct LimitCase {
  const char* description;
  std::string old;
  rlim_t limit;
  bool rewritten;
  bool inPlace = false;
};

class RewriteLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(RewriteLimit, FailsWholeOrNotAtAll) {
  path folder = unit::FreshFolder();
  path file = folder / "QEV_Log_Config.txt";
  unit::WriteBytes(file, GetParam().old);
  std::string problem = GetParam().inPlace ? support::MakeFolderReadOnly(folder) : "";
  ReadOnlyUntilTheEnd undo(GetParam().inPlace ? folder : path());
  if (!problem.empty()) GTEST_SKIP() << "cannot make a read-only folder here: " << problem;
  Args args = With([](Args& a) { a.location = std::u16string(254, u'l'); });
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old, tight;
  getrlimit(RLIMIT_FSIZE, &old);
  tight = old;
  tight.rlim_cur = GetParam().limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  std::int32_t result = Rewrite(folder.u16string(), args);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  if (GetParam().rewritten) {
    EXPECT_EQ(result, 0);
    EXPECT_NE(unit::ReadBytes(file), GetParam().old);
  } else {
    EXPECT_EQ(result, 501);
    EXPECT_EQ(unit::ReadBytes(file), GetParam().old);
  }
}

// Counting from 10 keeps the numbers at two digits for up to 90 lines, so each line is 18 bytes
// and 20 lines are 360. The limits in the table below rely on this.
std::string Comments(int count) {
  std::string lines;
  for (int i = 10; i < 10 + count; ++i) lines += "#comment line " + std::to_string(i) + "\r\n";
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteLimit,
    testing::Values(LimitCase{"NewLinesPastTheLimit", Comments(20) + "Size = 3\r\n", 600, false},
                    LimitCase{"KeptLinesPastTheLimit", Comments(20) + "Size = 3\r\n", 200, false},
                    LimitCase{"OldFilePastTheLimit", Comments(20) + "Product = " + std::string(900, 'p'), 800, true},
                    LimitCase{"EverythingWithinTheLimit", Comments(20) + "Size = 3\r\n", 4000, true},
                    LimitCase{"InPlaceNewLinesPastTheLimit", Comments(20) + "Size = 3\r\n", 600, false, true},
                    LimitCase{"InPlaceOldFilePastTheLimit", Comments(20) + "Product = " + std::string(900, 'p'), 800,
                              false, true},
                    LimitCase{"InPlaceEverythingWithinTheLimit", Comments(20) + "Size = 3\r\n", 4000, true, true}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.description); });
#endif

}  // namespace
