// The end of a Windows host's life: ExitProcess while threads log, then a DLL's detach
// that logs. Nothing of the ended threads is waited for.
#include <gtest/gtest.h>

#include <windows.h>

#include <process.h>
#include <string>
#include <vector>

#include "private_machine.h"
#include "scenario.h"

using namespace scenario;

namespace {

// ExitProcess while eight threads log with a folder: Windows ends them where they stand
// (in a check, holding the lock, in a write), then a plugin logs from its detach. The
// process ends within a bound, and the detach record closes a well-formed file.
TEST(HostLife, ExitProcessWhileThreadsLogThenADetachLogs) {
  Machine m = SetUpMachine();
  fs::path folder = m.cwd / "config";
  WriteConfig(folder, "Product = ExitHost\r\n");
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring host = (fs::path(self).parent_path() / "QEV_ExitHost.exe").wstring();
  std::wstring quotedHost = L"\"" + host + L"\"", quotedFolder = L"\"" + folder.wstring() + L"\"";
  const wchar_t* argv[] = {quotedHost.c_str(), quotedFolder.c_str(), nullptr};
  Child child = _wspawnv(_P_NOWAIT, host.c_str(), argv);
  ASSERT_NE(child, -1);
  ASSERT_TRUE(FinishChild(child, 30000)) << "the host did not end, or not with status 0";
  std::vector<fs::path> files = LogFiles(m.cwd);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(XmlProblem(files[0]), "");
  std::vector<Record> records = Records(ReadBytes(files[0]));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Field(records.back(), "Text"), "detach");
}

}  // namespace
