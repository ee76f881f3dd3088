// Starts from a configuration folder: what its file's settings do to the log file's
// name, header, cycling and filter, and the folders and files that are not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

using namespace scenario;

namespace {

std::string Generic(const fs::path& path) { return path.generic_string(); }

// Only the first start in a process counts, and a logged record is a start too, so a test calling
// this needs a process where neither has happened yet. The wide copy is a named local so that its
// units outlive the call.
void Start(const fs::path& folder) {
  std::u16string wide = Wide(folder.string());
  InitializeQEVLogger(W(wide));
}

TEST(ConfigStart, ProductVersionAndLocationNameTheFile) {
  Machine m = SetUpMachine();
  fs::path logs = m.root / "logs";
  fs::create_directories(logs);
  // The configuration, the logs and the current directory are three different folders, so a log
  // file that lands in the wrong one is noticed. Product is quoted and Version is not: both forms
  // have to be read.
  WriteConfig(m.root / "config", "# settings\r\nLocation = " + Generic(logs) +
                                      "\r\nProduct = \"My App\"\r\nVersion = 2.5\r\n");
  Start(m.root / "config");
  EXPECT_TRUE(LogFiles(m.cwd).empty());
  // In the file's name the space and the dot become underscores, My_App and 2_5, while the header
  // checked below keeps My App and 2.5 as configured.
  fs::path file = LogFileName(logs, "My_App", "2_5", 1);
  ASSERT_TRUE(fs::exists(file));
  std::string log = ReadBytes(file);
  EXPECT_NE(log.find("<QEV_Log>\n<Product>My App</Product>\n<Version>2.5</Version>\n"), std::string::npos);
  std::vector<Record> records = Records(log);
  // A start writes two records of its own, the client version and then the outcome of the search
  // for the configuration file; Desc of the second names the folder, not the file.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Field(records[1], "Text"), "The QEV Log Configuration file was found.");
  EXPECT_EQ(Field(records[1], "Desc"), (m.root / "config").string());
  EXPECT_EQ(XmlProblem(file), "");
}

TEST(ConfigStart, LevelsAndTracingFilterRecords) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "LogLevel = 3\nTraceLevel = 6\nEnableTracing = 1\n");
  Start(m.root);
  // LogLevel 3 lets 1 to 3 through and drops 4; TraceLevel 6 lets 5 and 6 through. Kind 7 lies
  // past QEV_TRACE_MAX and must leave no record.
  for (int kind : {1, 2, 3, 4, 5, 6, 7}) {
    std::string text = "kind " + std::to_string(kind);
    LogQEVMessage("s.c", 1, "Op", nullptr, kind, text.c_str(), nullptr, nullptr);
  }
  std::vector<std::string> texts = Texts(LogFileName(m.cwd, "Sample", "1_0", 1));
  EXPECT_EQ(texts, (std::vector<std::string>{"QEV Client Version", "The QEV Log Configuration file was found.",
                                             "kind 1", "kind 2", "kind 3", "kind 5", "kind 6"}));
}

TEST(ConfigStart, TracingAloneKeepsTheLoggerActive) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "EnableLogging = 0\nEnableTracing = 1\n");
  Start(m.root);
  // With logging off, 1 and 4 are dropped, but the event -1 still passes, as do the two start
  // events. TraceLevel is not set here, and its default admits 5 and not 6.
  for (int kind : {-1, 1, 4, 5, 6}) {
    std::string text = "kind " + std::to_string(kind);
    LogQEVMessage("s.c", 1, "Op", nullptr, kind, text.c_str(), nullptr, nullptr);
  }
  std::vector<std::string> texts = Texts(LogFileName(m.cwd, "Sample", "1_0", 1));
  EXPECT_EQ(texts, (std::vector<std::string>{"QEV Client Version", "The QEV Log Configuration file was found.",
                                             "kind -1", "kind 5"}));
}

// With Size 1 a record of 1.1 MB fills a file, so each later record starts the next.
// Gives the beginnings of the texts in each log file, in the order of the files' numbers.
std::vector<std::string> Cycle(const Machine& m, const std::string& maxFiles, int records) {
  WriteConfig(m.root, "Size = 1\nMaxFiles = " + maxFiles + "\n");
  Start(m.root);
  for (int i = 1; i <= records; ++i) {
    std::string text = "R" + std::to_string(i) + std::string(1100 * 1024, 'x');
    LogQEVMessage("s.c", 1, "Op", nullptr, 1, text.c_str(), nullptr, nullptr);
  }
  std::vector<std::string> files;
  for (const fs::path& file : LogFiles(m.cwd)) {
    EXPECT_EQ(XmlProblem(file), "");
    files.emplace_back();
    // Two characters are enough to tell the texts apart: R1 to R9 for the records, QE and Th for
    // the start events. A first file that had not been overwritten would read "QE Th R1 ", so
    // records must stay below 10.
    for (const std::string& text : Texts(file)) files.back() += text.substr(0, 2) + " ";
  }
  return files;
}

TEST(ConfigStart, MaxFilesThreeCyclesOneTwoThreeOne) {
  Machine m = SetUpMachine();
  // File 1 is overwritten by the fourth record: its start events are gone.
  EXPECT_EQ(Cycle(m, "3", 4), (std::vector<std::string>{"R4 ", "R2 ", "R3 "}));
  // Cycle returns contents without names, so the number 3 in the last file's name is checked
  // separately.
  EXPECT_TRUE(fs::exists(LogFileName(m.cwd, "Sample", "1_0", 3)));
}

TEST(ConfigStart, MaxFilesOneReusesTheOneFile) {
  Machine m = SetUpMachine();
  EXPECT_EQ(Cycle(m, "1", 3), (std::vector<std::string>{"R3 "}));
}

TEST(ConfigStart, BothSwitchesOffKeepTheLoggerOff) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "EnableLogging = 0\nEnableTracing = 0\n");
  Start(m.root);
  LogQEVMessage("s.c", 1, "Op", nullptr, -1, "event", nullptr, nullptr);
  LogQEVMessage("s.c", 1, "Op", nullptr, 1, "fatal", nullptr, nullptr);
  // The file now allows logging, so a second start that read it, or the NULL start after it that
  // stands for the defaults, would let the last record through and create a log file.
  WriteConfig(m.root, "EnableLogging = 1\n");
  Start(m.root);
  InitializeQEVLogger(nullptr);
  LogQEVMessage("s.c", 1, "Op", nullptr, 1, "later", nullptr, nullptr);
  EXPECT_TRUE(LogFiles(m.cwd).empty());
  EXPECT_TRUE(fs::is_empty(m.machine / "ProgramData"));
}

TEST(ConfigStart, ConfigFileThatIsAFolderLeavesTheDefaults) {
  Machine m = SetUpMachine();
  // An entry of the right name is enough for the "was found" event, even though no settings can be
  // read from it; the log file keeps the default name, Sample and 1_0.
  fs::create_directories(m.root / "QEV_Log_Config.txt");
  Start(m.root);
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Field(records[1], "Text"), "The QEV Log Configuration file was found.");
}

#ifndef _WIN32
// A link whose target is gone is an entry of that name all the same.
TEST(ConfigStart, DanglingLinkAsTheFileLeavesTheDefaults) {
  Machine m = SetUpMachine();
  fs::create_symlink(m.root / "gone.txt", m.root / "QEV_Log_Config.txt");
  Start(m.root);
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Field(records[1], "Text"), "The QEV Log Configuration file was found.");
}
#endif

TEST(ConfigStart, FolderWithoutTheFileLeavesTheDefaults) {
  Machine m = SetUpMachine();
  // A near miss of the name: had it been read, the log file would be named for Other and the
  // lookup below would fail.
  WriteBytes(m.root / "qev_log_config.text", "Product = Other\n");
  Start(m.root);
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Field(records[1], "Text"), "The QEV Log Configuration file wasn't found.");
  EXPECT_EQ(Field(records[1], "Desc"), m.root.string());
}

TEST(ConfigStart, MissingLocationIsCreated) {
  Machine m = SetUpMachine();
  fs::path logs = m.root / "new logs";
  // The first of two Location lines wins. The second must have no effect at all, not even the
  // creation of its parent folder, which is why "no" is checked and not "no/such".
  WriteConfig(m.root, "Location = \"" + Generic(logs) + "\"\nLocation = " + Generic(m.root / "no" / "such") + "\n");
  Start(m.root);
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_FALSE(fs::exists(m.root / "no"));
  fs::path file = LogFileName(logs, "Sample", "1_0", 1);
  EXPECT_EQ(Records(ReadBytes(file)).size(), 2u);
  EXPECT_EQ(XmlProblem(file), "");
}

TEST(ConfigStart, HostileFileStillStarts) {
  Machine m = SetUpMachine();
  std::string junk = "\xEF\xBB\xBF";
  for (int i = 0; i < 3000; ++i) junk += std::string(i % 700, "=#\r\n\"x\xC3\xFF \t"[i % 10]) + "\n";
  // A value made of separators, then a number far too long for an int, with no line end after it.
  junk += "Product=" + std::string(100000, '=') + "\nSize=" + std::string(100000, '9');
  WriteBytes(m.root / "QEV_Log_Config.txt", junk);
  Start(m.root);
  EXPECT_EQ(Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1))).size(), 2u);
}

// A rewrite through the exported call, then a start from the same folder.
TEST(ConfigStart, RewrittenFileGivesTheWrittenSettings) {
  Machine m = SetUpMachine();
  fs::path logs = m.root / "written logs";
  // Each old setting would show if it survived: Old would name another file, and level 1 would
  // drop the record of kind 4.
  WriteConfig(m.root, "# kept\r\nProduct = Old\r\nLogLevel = 1\r\n");
  std::u16string folder = Wide(m.root.string()), location = Wide(Generic(logs)), product = u"Round Trip",
                 version = u"3.1";
  ASSERT_EQ(kx_ConfigureQEVLogging(W(folder), W(location), W(product), W(version), 2, 4, 6, 2, 1, 1), 0);
  InitializeQEVLogger(W(folder));
  for (int kind : {4, 6}) LogQEVMessage("s.c", 1, "Op", nullptr, kind, "admitted", nullptr, nullptr);
  fs::path file = LogFileName(logs, "Round_Trip", "3_1", 1);
  ASSERT_TRUE(fs::exists(file));
  std::string log = ReadBytes(file);
  EXPECT_NE(log.find("<Product>Round Trip</Product>\n<Version>3.1</Version>"), std::string::npos);
  // Two start records plus kinds 4 and 6, which the written levels 4 and 6 just admit.
  EXPECT_EQ(Records(log).size(), 4u);
  // Twelve bytes are the mark (3), "# kept" (6), CR LF (2) and one letter of the next line: L,
  // where the old file had Product.
  EXPECT_EQ(ReadBytes(m.root / "QEV_Log_Config.txt").substr(0, 12), "\xEF\xBB\xBF# kept\r\nL");
}

// The running logger keeps its settings; the rewrite counts from the next start.
TEST(ConfigStart, RewriteLeavesTheRunningLoggerAlone) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "Product = First\r\n");
  std::u16string folder = Wide(m.root.string()), product = u"Second";
  InitializeQEVLogger(W(folder));
  // The rewrite raises the level to 4, which would admit the info record below, and changes the
  // product, which would open a second file. NULL for location and version is accepted.
  ASSERT_EQ(kx_ConfigureQEVLogging(W(folder), nullptr, W(product), nullptr, 1, 4, 5, 1, 1, 0), 0);
  LogQEVMessage("s.c", 1, "Op", nullptr, 4, "info", nullptr, nullptr);
  EXPECT_EQ(Texts(LogFileName(m.cwd, "First", "1_0", 1)).size(), 2u);  // Info is above the old level
  EXPECT_EQ(LogFiles(m.cwd).size(), 1u);
}

}  // namespace
