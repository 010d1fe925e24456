// Pages, header texts, object texts and whole documents from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json/fast_page.h"
#include "lib/json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltadex::json;
  RowSet rows;
  // Wherever the fast path answers, the exact reader must read the same.
  RowSet fast, exact;
  if (read_page_fast(data, size, fast)) {
    if (read_page_exact(data, size, exact) || fast.rows.size() != exact.rows.size()) __builtin_trap();
    for (std::size_t i = 0; i < fast.rows.size(); ++i)
      if (!same_value(fast.rows[i], exact.rows[i])) __builtin_trap();
  }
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
