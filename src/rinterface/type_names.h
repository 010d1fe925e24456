#pragma once

namespace veltadex::r {

// The name by which argument errors refer to an R type (by SEXPTYPE code).
const char* type_name(int sexptype);

}  // namespace veltadex::r
