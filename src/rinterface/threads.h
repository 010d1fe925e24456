// The session's thread setting for the conversion. Needs no R header.
#pragma once

#include <optional>

namespace veltadex::r {

// options(veltadex.threads): a single number of at least 1 (a fraction is
// cut to its whole part); nothing when unset or anything else, so that the
// environment and the cores decide.
std::optional<long long> threads_option();

}  // namespace veltadex::r
