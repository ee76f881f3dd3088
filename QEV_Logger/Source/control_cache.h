// The re-read control between records: read again only after the machine or the user
// environment changed, so that a record with a remembered folder costs no registry read.
#pragma once

#include "environment.h"

namespace qev {

// QEV_LOG_CONFIG_REREAD exactly as ReadControl gives it at this moment. Call under the
// logger's lock.
EnvironmentText ReReadControl();

}  // namespace qev
