// Log files: their names, their number in the process's cycle, the header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qev {

// "%s/QEV_API_Log_%s_%s_%d_%d.xml" into a buffer of 256 units, cut to 255.
void FormatLogFileName(const char16_t* location, const char16_t* product, const char16_t* version,
                       unsigned processId, int fileNumber, char16_t* out);
// Product spaces and version dots as "_"; and back.
void ToNameForm(char16_t* product, char16_t* version);
void ToDisplayForm(char16_t* product, char16_t* version);
// The 13 pieces of the header; returns its length, or 0 when it does not fit.
std::size_t ComposeHeader(const char16_t* product, const char16_t* version, const char* timeStamp, char* out,
                          std::size_t capacity);
// The next file number: only reaching maxFiles exactly brings it back to 1.
int NextFileNumber(int current, int maxFiles);

// Whether LogFile holds an open file (not none, not a failed creation).
bool LogFileOpen();
// In a forked child, lets go of the log file it inherited (the parent goes on in it), so
// that its next file is its own: number 1 under its own process id. One atomic load
// when there is nothing to leave.
void LeaveInheritedLogFile();
// Creates the next log file when none is open; 1 when a file is open afterwards.
int OpenNextLogFile();
// Begins a log file (or keeps the open one) and writes the header of a new one.
void StartLogFile();
// Writes the header into an empty open log file; false when the file stays empty.
bool WriteLogHeader();

// The open log file's size. The file is ours alone, so after our own successful write
// its size is known; a new file and one after a failed write are asked of the system.
bool CurrentLogFileSize(std::uint64_t* size);  // false when it cannot be known
void NoteLogFileSize(std::uint64_t size);
void ForgetLogFileSize();

}  // namespace qev
