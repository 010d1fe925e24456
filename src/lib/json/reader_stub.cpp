// Temporary stand-in until the reader lands.
#include "lib/json/reader.h"
namespace veltadex::json {
bool is_empty_document(const std::uint8_t* bytes, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(bytes), size);
  return s == "null" || s == "[]" || s == "{}";
}
}  // namespace veltadex::json
