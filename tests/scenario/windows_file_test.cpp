// Windows alone: while the logger holds a log file no other handle may open it, and
// once a size switch has closed it anyone can read it.
#include <gtest/gtest.h>

#include <windows.h>

#include "scenario.h"

using namespace scenario;

namespace {

struct Open {
  const char* description;
  DWORD access;
};
const Open kOpens[] = {{"read", GENERIC_READ}, {"write", GENERIC_WRITE}, {"delete", DELETE}};

// The error of an open that shares everything, or NO_ERROR when it was let in.
DWORD OpenError(const fs::path& file, DWORD access) {
  HANDLE handle = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return NO_ERROR;
}

void ExpectRefused(const fs::path& file) {
  for (const Open& open : kOpens) EXPECT_EQ(OpenError(file, open.access), ERROR_SHARING_VIOLATION) << open.description;
}

TEST(WindowsFiles, OpenLogFileIsRefusedUntilASizeSwitchClosesIt) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  fs::path first = LogFileName(m.cwd, "Sample", "1_0", 1);
  fs::path second = LogFileName(m.cwd, "Sample", "1_0", 2);
  ASSERT_TRUE(fs::exists(first));
  ExpectRefused(first);
  std::string fill(30u * 1048576u, 'x');  // one record takes the file past its 30 MB
  LogQEVMessage(nullptr, 0, "E", nullptr, -1, fill.c_str(), nullptr, nullptr);
  LogQEVMessage(nullptr, 0, "E", nullptr, -1, "next file", nullptr, nullptr);
  ASSERT_TRUE(fs::exists(second));
  ExpectRefused(second);
  EXPECT_EQ(OpenError(first, GENERIC_READ), static_cast<DWORD>(NO_ERROR));
  std::string closed = ReadBytes(first);  // a plain read now: no handle refuses it
  EXPECT_GT(closed.size(), fill.size());
  EXPECT_EQ(closed.substr(closed.size() - 11), "</QEV_Log>\n");
  std::vector<Record> records = Records(closed);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Field(records[2], "Text").size(), fill.size());
  EXPECT_EQ(XmlProblem(first), "");
}

}  // namespace
