// The record writer: every record of the log passes through here.
#pragma once

#include "record_format.h"

namespace qev {

// Host records may start the logger or have it re-read its configuration first;
// the start's own events (hostRecord false) never do.
void WriteRecord(const RecordFields& record, bool hostRecord);
// Notes which kinds the settings now admit; every start calls it once they are read.
void NoteAdmittedKinds();

}  // namespace qev
