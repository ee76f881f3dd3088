// The re-read control between records: read again only after the machine or the user
// environment changed, so that a record with a remembered folder costs no registry read.
#pragma once

#include "environment.h"

namespace qev {

// Whether QEV_LOG_CONFIG_REREAD, as ReadControl gives it at this moment, is "1". Call
// under the logger's lock.
bool ReReadAsked();

}  // namespace qev
