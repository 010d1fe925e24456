#pragma once

#include "core/tz/zone.h"

namespace veltadex {

// The zone named by the R session's "Sys.timezone()", evaluated once per
// call in the global environment. Any failure, an answer that is not one
// text, and a name the built-in database lacks all give UTC, silently.
const tz::TimeZone& session_time_zone();

}  // namespace veltadex
