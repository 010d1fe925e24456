/*
 * Looks up time zones by exact, case-sensitive name in generated tables, handing out references
 * and pointers into that data which callers must not free.
 */
#include "lib/tz/zone.h"

#include <algorithm>

#include "lib/tz/zone_data.h"

namespace veltadex::tz {

namespace {

const data::NamedZone* names_end() { return data::kNames + data::kNameCount; }

// Binary search: kNames must stay sorted by name in string_view order, or existing zones would be
// missed.
const data::NamedZone* lower_bound(std::string_view name) {
  return std::lower_bound(data::kNames, names_end(), name,
                          [](const data::NamedZone& z, std::string_view n) { return z.name < n; });
}

}  // namespace

const TimeZone* find_time_zone(std::string_view name) {
  const data::NamedZone* it = lower_bound(name);
  if (it == names_end() || it->name != name) return nullptr;
  return &data::kZones[it->zone];
}

const TimeZone& utc_zone() {
  // The generated data always holds "UTC"; looked up once.
  static const TimeZone& utc = *find_time_zone("UTC");
  return utc;
}

std::size_t zone_name_count() { return data::kNameCount; }

// The index is not checked; it must be below zone_name_count().
std::string_view zone_name(std::size_t index) { return data::kNames[index].name; }

std::string_view database_edition() { return data::kEdition; }

}  // namespace veltadex::tz
