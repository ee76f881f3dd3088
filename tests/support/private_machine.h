// The machine and user environment of a test's private machine, and the machine-wide
// location list: set values the logger reads, find the list it writes, and run copies
// of this test program as child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace scenario {

enum class Hive { Machine, User };

// Sets a string value under the hive's environment key. Linux: a file of the store
// under QEV_PLATFORM_ROOT; Windows: the real registry, removed when the test ends.
void SetEnvironmentValue(Hive hive, const std::string& name, const std::string& utf8Value);
// Deletes the user's environment key with its values. Windows: they are put back
// when the test ends.
void DeleteUserEnvironmentKey();
// Sets a variable in this process's own environment block only.
void SetProcessVariable(const std::string& name, const std::string& value);

// Where the logger keeps the location list on this machine.
std::filesystem::path LocationListPath();

// Runs count copies of this program, each with only the named test (disabled tests
// included); true when every one of them passed. WaitForSiblings in the child returns
// at one moment shared by all of them, so that they start together.
bool RunChildren(const std::string& testName, int count);
void WaitForSiblings();

// One copy of this program with only the named test, started and not waited for;
// -1 when it could not be started.
using Child = std::intptr_t;
Child StartChild(const std::string& testName);
// Waits at most timeoutMs for the child, and kills it when it has not ended by then.
// True when it ended by itself and passed.
bool FinishChild(Child child, int timeoutMs);
// Ends the child at once, wherever it is, and reaps it.
void KillChild(Child child);

}  // namespace scenario
