// The location list: one line "Product=Location" appended at every start that finds
// logging or tracing on, to QEV_Log_Location.properties under common application data.
#include "location_list.h"

#include <new>
#include <string>

#include "logger_state.h"
#include "platform/platform.h"
#include "text_file.h"
#include "wide_text.h"

namespace qev {
namespace {

constexpr std::size_t kPathCapacity = 256;  // at most 255 characters and the NUL
constexpr std::size_t kFolderPieces = 3;
// How long a start waits for another process to let go of the list; after that it
// goes on without its line, as for a list that cannot be opened. Once a start has gone
// without, the ones after it only try, until one has the list again: a neighbour that
// holds the list costs this process one wait, not one for every start.
constexpr int kListLockWaitMs = 250;
bool g_ListWentWithout = false;  // under the logger's lock, as every start
const char16_t* const kPieces[] = {u"\\KOV", u"\\QEV", u"\\Logger", u"\\QEV_Log_Location.properties"};

// Creates the three folders on the way; false when there is no folder to start from
// or the whole path would pass 255 characters.
bool PrepareListPath(char16_t* path) {
  if (!platform::CommonAppDataFolder(path, kPathCapacity)) return false;
  std::size_t length = WideLength(path, kPathCapacity);
  for (const char16_t* piece : kPieces) length += WideLength(piece, kPathCapacity);
  if (length >= kPathCapacity) return false;
  for (std::size_t i = 0; i < kFolderPieces; ++i) {
    AppendWide(path, kPathCapacity, kPieces[i]);
    platform::CreateFolder(path);  // one that exists already is fine
  }
  AppendWide(path, kPathCapacity, kPieces[kFolderPieces]);
  return true;
}

// A new or empty list begins with the mark and an empty line; a list of exactly 3
// bytes (the mark alone) gets the empty line first; any other list gets neither.
std::string ComposeAppend(std::uint64_t listSize) {
  std::string bytes;
  if (listSize == 0) bytes = kUtf8Mark;
  if (listSize == 0 || listSize == 3) bytes += "\r\n";
  AppendUtf8Text(g_Settings.Product, WideLength(g_Settings.Product, kProductCapacity), bytes);
  bytes += '=';
  AppendUtf8Text(g_Settings.Location, WideLength(g_Settings.Location, kLocationCapacity), bytes);
  bytes += "\r\n";
  return bytes;
}

// One write, and a line that does not land whole (a full disk) is cut back off. A line
// whose bytes cannot be allocated is not written, as one that cannot be.
void AppendLine(platform::File list, std::uint64_t listSize) {
  std::string bytes;
  try {
    bytes = ComposeAppend(listSize);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!platform::Append(list, bytes.data(), bytes.size())) platform::TruncateFile(list, listSize);
}

}  // namespace

void RegisterLogLocation() {
  char16_t path[kPathCapacity];
  if (!PrepareListPath(path)) return;
  // The lock spans the size test and the write, so lines of processes that append at
  // once stay whole and apart, and only one of them writes the mark.
  platform::File list = platform::OpenLockedForAppend(path, g_ListWentWithout ? 0 : kListLockWaitMs);
  g_ListWentWithout = list == platform::kInvalidFile;
  if (g_ListWentWithout) return;
  std::uint64_t size = 0;
  if (platform::GetFileSize(list, &size)) AppendLine(list, size);
  platform::CloseFile(list);
}

}  // namespace qev
