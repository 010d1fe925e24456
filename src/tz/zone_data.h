// The tables that tools/tzdb/generate.sh writes into zone_data.cpp. Only
// zone.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tz/zone.h"

namespace veltadex::tz::data {

struct NamedZone {
  std::string_view name;
  std::uint16_t zone;  // index into kZones
};

extern const char kEdition[];
extern const TimeZone kZones[];
extern const NamedZone kNames[];  // sorted bytewise by name, no duplicates
extern const std::size_t kNameCount;

}  // namespace veltadex::tz::data
