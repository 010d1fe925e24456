#pragma once

#include <string>
#include <string_view>

#include "tz/zone.h"

namespace veltadex {

// The zone named by the R session's "Sys.timezone()", evaluated once per
// call in the global environment. Any failure, an answer that is not one
// text, and a name the built-in database lacks all give UTC, silently.
const tz::TimeZone& session_time_zone();

// The name of the zone the package's own functions read floating
// timestamps in by default: the session's, asked as session_time_zone()
// asks, where the POSIX form ":Area/City" names Area/City too. "UTC" where
// the session names no zone the database has.
std::string session_zone_name();

// The zone of a name the database has (session_zone_name(), or a name the
// caller checked); Failure for any other.
const tz::TimeZone& zone_named(std::string_view name);

}  // namespace veltadex
