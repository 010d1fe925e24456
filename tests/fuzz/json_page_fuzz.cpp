// Pages, header texts, object texts and whole documents from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltadex::json;
  RowSet rows;
  if (!read_page(data, size, rows)) {
    // Walk what was read so that a bad tree shows up under the sanitizers.
    std::size_t members = 0;
    for (const Value& row : rows.rows)
      if (row.is_object())
        for (const Member& m : row.object_members()) members += m.name().size() + (m.value.find("a") != nullptr);
    (void)members;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_header_array(text);
  Arena arena;
  read_object_text(text, arena);
  is_empty_document(data, size);
  return 0;
}
