// A unit test run makes and replaces nothing in the current directory: every test
// keeps its files under the temporary directory, so a run leaves the tree clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// The current directory's entries, each with the time it was last written.
std::map<std::string, fs::file_time_type> Entries() {
  std::map<std::string, fs::file_time_type> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::current_path()))
    entries[entry.path().filename().string()] = entry.last_write_time();
  return entries;
}

// Around the whole run, since any test may be the one that leaves something there.
class CurrentDirectoryUntouched : public testing::Environment {
 public:
  void SetUp() override { before_ = Entries(); }
  void TearDown() override {
    std::string changed;
    for (const auto& [name, written] : Entries()) {
      auto old = before_.find(name);
      if (old == before_.end() || old->second != written) changed += " " + name;
    }
    EXPECT_EQ(changed, "") << "made or replaced in " << fs::current_path().string();
  }

 private:
  std::map<std::string, fs::file_time_type> before_;
};

testing::Environment* const kCheck = testing::AddGlobalTestEnvironment(new CurrentDirectoryUntouched);

}  // namespace
