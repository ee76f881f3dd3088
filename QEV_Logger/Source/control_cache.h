// The re-read control between records: read again only after the machine or the user
// environment changed, so that a record with a remembered folder costs no registry read.
// One check of the environment answers for every record call that began before it.
#pragma once

#include <cstdint>

#include "environment.h"

namespace qev {

// Taken first thing in a record call: the answer it gets comes from a check begun later.
std::uint64_t CheckTicket();
// Whether QEV_LOG_CONFIG_REREAD, as ReadControl gives it after the ticket was taken,
// is "1". Any thread, without the logger's lock.
bool ReReadAsked(std::uint64_t ticket);

}  // namespace qev
