// The library's description of its own routines. Registration, the metadata
// list and the generated R wrapper file all read this one table. No R header.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace veltadex::r {

struct ArgumentInfo {
  const char* name;
  const char* type;  // the C++ type the routine declares
};

struct RoutineInfo {
  const char* doc;
  const char* name;  // implementation name, mod_name and r_name alike
  std::span<const ArgumentInfo> args;
  const char* return_type;
  bool hidden;
};

inline constexpr const char* kLibraryName = "veltadex";
// The key under which each routine's implementation name is listed.
inline constexpr const char* kImplementationKey = "cpp_name";

std::span<const RoutineInfo> routines();

// The text of the package's R wrapper file.
std::string make_wrapper_text(bool use_symbols, std::string_view package_name);

}  // namespace veltadex::r
