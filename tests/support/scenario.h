// Scenario support: a private machine per test case, the files the logger left,
// and their records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "QEV_Logger.h"

namespace scenario {

namespace fs = std::filesystem;

// A fresh folder for this test case; the current directory is its "cwd" folder and
// the logger's machine (registry, common application data) its "machine" folder.
struct Machine {
  fs::path root;
  fs::path cwd;
  fs::path machine;
};
Machine SetUpMachine();

// UTF-16 for the logger's wide arguments.
std::u16string Wide(const std::string& utf8);
inline const QEV_WChar* W(const std::u16string& text) { return reinterpret_cast<const QEV_WChar*>(text.c_str()); }

std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);
// Writes folder/QEV_Log_Config.txt (the folder made when missing): the UTF-8 mark and lines.
void WriteConfig(const fs::path& folder, const std::string& lines);
// The log files in a folder, sorted by name.
std::vector<fs::path> LogFiles(const fs::path& folder);
// The name the logger gives file n of this process in a folder.
fs::path LogFileName(const fs::path& folder, const std::string& product, const std::string& version, int n);
// True when a real XML parser accepts the file; the parser's complaint otherwise.
std::string XmlProblem(const fs::path& path);

// The elements of each Record, in file order.
using Record = std::vector<std::pair<std::string, std::string>>;
std::vector<Record> Records(const std::string& logFile);
std::string Field(const Record& record, const std::string& element);  // "" when absent
// The Text of each record of a log file, in file order ("" where it has none).
std::vector<std::string> Texts(const fs::path& logFile);
bool HasField(const Record& record, const std::string& element);

}  // namespace scenario
