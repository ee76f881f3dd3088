// Under Wine a test can run a program of the Linux machine around it: the real xmllint
// for the XML check, and a reader that sees log files past the Windows share mode.
// The functions exist in Windows builds only; HostResult is shared with the Linux side.
#pragma once

#include <filesystem>
#include <string>

namespace scenario {

// A name in single quotes for /bin/sh.
inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The Linux name of a Windows path; "" when not running under Wine.
std::string HostPath(const std::filesystem::path& path);

struct HostResult {
  bool ran;        // false when the shell could not be started or gave no status
  int status;      // the script's exit status
  std::string out; // everything it wrote to stdout and stderr, as bytes
};
// Runs a /bin/sh script on the Linux host and waits for it to end.
HostResult RunHostShell(const std::string& script);

// True when a Windows handle may not read the file because another holds it unshared.
bool OpenIsRefused(const std::filesystem::path& path);

}  // namespace scenario
