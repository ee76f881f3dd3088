// Scenario support: private machines, file helpers and a small reader of records.
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_shell.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace scenario {
namespace {

#ifdef _WIN32
// Under Wine the Linux tools run on the host, so they need the file's Linux name.
std::string ToolPath(const fs::path& path) { return HostPath(path); }
HostResult RunShell(const std::string& script) { return RunHostShell(script); }
#else
std::string ToolPath(const fs::path& path) { return path.string(); }
// The pipe carries stdout only, so a script that wants its errors read adds 2>&1. The output is
// read to its end before pclose, which waits for the shell.
HostResult RunShell(const std::string& script) {
  FILE* pipe = popen(script.c_str(), "r");
  if (pipe == nullptr) return HostResult{false, -1, "cannot start /bin/sh"};
  std::string output;
  char chunk[256];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  int status = pclose(pipe);
  // This is the raw wait status: on Linux an exit with 1 arrives as 256, so callers compare it
  // with 0 only.
  return HostResult{status != -1, status, output};
}
#endif

}  // namespace

Machine SetUpMachine() {
  // Null outside a running test, so this must be called from within one.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const char* base = std::getenv("QEV_SCENARIO_ROOT");
  fs::path root = fs::absolute(fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                                (std::string(info->test_suite_name()) + "." + info->name()));
  // Clears what an earlier run left; a second call in the same test wipes its files as well.
  fs::remove_all(root);
  Machine m{root, root / "cwd", root / "machine"};
  fs::create_directories(m.cwd);
  fs::create_directories(m.machine / "ProgramData");
#ifndef _WIN32
  setenv("QEV_PLATFORM_ROOT", m.machine.string().c_str(), 1);  // Windows: the prefix is the machine
#endif
  fs::current_path(m.cwd);
  return m;
}

std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = b;
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (len > 1) {
      // Keeps the lead byte's payload bits. For E2 82 AC the length is 3 and the mask 0x0F, giving
      // 2, then 0x82, then 0x20AC.
      cp = b & (0x7F >> len);
      for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += len;
    // Above 0xFFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string ReadBytes(const fs::path& path) {
#ifdef _WIN32
  // The logger's open file refuses every other Windows handle: read it as Linux sees it.
  if (OpenIsRefused(path)) {
    HostResult read = RunShell("cat " + ShellQuoted(ToolPath(path)));
    return read.ran && read.status == 0 ? read.out : "";
  }
#endif
  // A file that cannot be opened reads as "", the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void WriteConfig(const fs::path& folder, const std::string& lines) {
  fs::create_directories(folder);
  WriteBytes(folder / "QEV_Log_Config.txt", "\xEF\xBB\xBF" + lines);
}

std::vector<fs::path> LogFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  // directory_iterator would throw on a missing folder; here that means no logs yet.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("QEV_API_Log_", 0) == 0 && entry.path().extension() == ".xml") files.push_back(entry.path());
  }
  // Directory order is unspecified. The sort is by text, so a name ending in _10.xml comes before
  // one ending in _2.xml.
  std::sort(files.begin(), files.end());
  return files;
}

// Uses this process's own id, so it cannot name a child's log; LogFiles finds those.
fs::path LogFileName(const fs::path& folder, const std::string& product, const std::string& version, int n) {
#ifdef _WIN32
  int pid = _getpid();
#else
  int pid = getpid();
#endif
  return folder / ("QEV_API_Log_" + product + "_" + version + "_" + std::to_string(pid) + "_" + std::to_string(n) +
                   ".xml");
}

std::string XmlProblem(const fs::path& path) {
  std::string file = ToolPath(path);
  if (file.empty()) return "no Linux name for " + path.string();
  // --huge lifts the parser's size limits, which a record of many megabytes would hit.
  HostResult result = RunShell("xmllint --huge --noout " + ShellQuoted(file) + " 2>&1");
  if (!result.ran) return "cannot run xmllint: " + result.out;
  // An empty result means no problem, so a failure without output needs a text of its own.
  if (result.status != 0 && result.out.empty()) return "xmllint failed";
  return result.status == 0 ? "" : result.out;
}

std::vector<Record> Records(const std::string& log) {
  std::vector<Record> records;
  std::size_t at = 0;
  while ((at = log.find("<Record>\n", at)) != std::string::npos) {
    std::size_t end = log.find("</Record>\n", at);
    // A record still without its end tag is left out.
    if (end == std::string::npos) break;
    Record record;
    std::istringstream lines(log.substr(at + 9, end - at - 9));
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t close = line.find('>');
      std::size_t tail = line.rfind("</");
      if (line.empty() || line[0] != '<' || close == std::string::npos || tail == std::string::npos) continue;
      // For <Text>detach</Text>, close is 5 and tail is 12, giving "Text" and the 6 characters
      // "detach". Entities stay as written.
      record.emplace_back(line.substr(1, close - 1), line.substr(close + 1, tail - close - 1));
    }
    records.push_back(record);
    at = end;
  }
  return records;
}

// Returns the first match, and "" for both an absent and an empty element; HasField tells them
// apart.
std::string Field(const Record& record, const std::string& element) {
  for (const auto& [name, value] : record)
    if (name == element) return value;
  return "";
}

std::vector<std::string> Texts(const fs::path& logFile) {
  std::vector<std::string> texts;
  // A record without a Text still adds "", so positions match those of Records.
  for (const Record& r : Records(ReadBytes(logFile))) texts.push_back(Field(r, "Text"));
  return texts;
}

bool HasField(const Record& record, const std::string& element) {
  for (const auto& field : record)
    if (field.first == element) return true;
  return false;
}

}  // namespace scenario
