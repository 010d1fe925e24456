// Test helper: a wall-clock reading given as seconds since 1970-01-01T00:00
// of the same clock, as the timestamp readers' fields.
#pragma once

#include <chrono>
#include <cstdint>

#include "parse/timestamp.h"

namespace veltadex {

inline LocalDateTime wall_clock(std::int64_t seconds) {
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t rest = seconds - days * 86400;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return {static_cast<int>(ymd.year()),
          static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
          static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())),
          static_cast<std::uint8_t>(rest / 3600),
          static_cast<std::uint8_t>(rest / 60 % 60),
          static_cast<std::uint8_t>(rest % 60),
          0};
}

}  // namespace veltadex
