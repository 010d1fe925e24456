// RapidJSON, configured once for every file that includes it: it counts
// string bytes and container elements in SizeType, 32 bits unless told
// otherwise, so a string of 4 GiB or an array of 2^32 elements would wrap
// silently. With a full-width count the reader's limits see the true sizes
// and refuse them. Every translation unit must agree on this type.
#pragma once

#include <cstddef>

#define RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
typedef std::size_t SizeType;
}
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
