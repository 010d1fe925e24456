#include "lib/convert.h"

#include <simdjson.h>

#include <algorithm>

#include "lib/cell_finder.h"
#include "lib/failure.h"
#include "lib/json/chunk_parser.h"
#include "lib/json/page_scan.h"
#include "lib/json/reader.h"

namespace veltadex {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kExactPollRows = 4096;
// A cell of the fast parser's document as a value of the model the cell
// readers take. Texts stay views into the parser's strings: the buffers copy
// what they keep before the next chunk is parsed.
json::Value cell_value(dom::element e, json::Arena& scratch) {
  json::Value v;
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      dom::array a;
      if (e.get_array().get(a) != simdjson::SUCCESS) break;
      const std::size_t n = json::item_count(e);
      json::Value* items = scratch.allocate<json::Value>(n);
      std::size_t i = 0;
      for (dom::element child : a) items[i++] = cell_value(child, scratch);
      v.kind = json::Kind::Array;
      v.size = static_cast<std::uint32_t>(n);
      v.items = items;
      break;
    }
    case dom::element_type::OBJECT: {
      dom::object o;
      if (e.get_object().get(o) != simdjson::SUCCESS) break;
      const std::size_t n = json::item_count(e);
      json::Member* members = scratch.allocate<json::Member>(n);
      std::size_t i = 0;
      for (dom::key_value_pair field : o) {
        members[i].name_data = field.key.data();
        members[i].name_size = static_cast<std::uint32_t>(field.key.size());
        members[i].value = cell_value(field.value, scratch);
        ++i;
      }
      v.kind = json::Kind::Object;
      v.size = static_cast<std::uint32_t>(n);
      v.members = members;
      break;
    }
    case dom::element_type::INT64: {
      const std::int64_t x = e.get_int64().value_unsafe();
      if (x < 0) {
        v.kind = json::Kind::Int;
        v.sint = x;
      } else {
        v.kind = json::Kind::Uint;
        v.uint = static_cast<std::uint64_t>(x);
      }
      break;
    }
    case dom::element_type::UINT64:
      v.kind = json::Kind::Uint;
      v.uint = e.get_uint64().value_unsafe();
      break;
    case dom::element_type::DOUBLE:
      v.kind = json::Kind::Double;
      v.real = e.get_double().value_unsafe();
      break;
    case dom::element_type::STRING: {
      const std::string_view s = e.get_string().value_unsafe();
      v.kind = json::Kind::String;
      v.str = s.empty() ? "" : s.data();
      v.size = static_cast<std::uint32_t>(s.size());
      break;
    }
    case dom::element_type::BOOL:
      v.kind = json::Kind::Bool;
      v.boolean = e.get_bool().value_unsafe();
      break;
    case dom::element_type::NULL_VALUE:
      break;
    case dom::element_type::BIGINT:
      // Only kept when the parser is told to; ours refuses big integers
      // (BIGINT_ERROR), which sends the page to the exact reader.
      break;
  }
  return v;
}

class Converter {
 public:
  Converter(std::span<const PageBytes> pages, std::span<const std::string> names,
            std::span<const std::string> types, std::string_view meta_url,
            const ConversionHooks& hooks, const ConversionOptions& options)
      : pages_(pages),
        names_(names),
        types_(types),
        meta_url_(meta_url),
        hooks_(hooks),
        options_(options),
        walked_(std::min(names.size(), types.size())),
        finder_(names.first(walked_)),
        by_slot_(finder_.slots(), nullptr) {}

  std::vector<ColumnBuffer> run() {
    scan_pages();
    std::vector<FieldType> fields;
    for (const std::string& type : types_) {
      const std::optional<FieldType> field = parse_field_type(type);
      if (!field) {
        // A broken page is reported before an unsupported type.
        walk_ = false;
        read_pages();
        throw Failure("internal error: entered unreachable code: Unsupported type");
      }
      fields.push_back(*field);
    }
    for (FieldType field : fields) buffers_.push_back(make_column_buffer(field, rows_ahead_));
    context_ =
        ConversionContext{hooks_.time_zone ? &hooks_.time_zone() : &tz::utc_zone(), meta_url_};
    read_pages();
    return std::move(buffers_);
  }

 private:
  // Finds every page's chunks before anything is read, so that the buffers
  // are sized once and the parser once, for the largest chunk of the call.
  void scan_pages() {
    std::size_t largest = 0;
    for (const PageBytes& page : pages_) {
      if (!page) break;
      json::PageScan scan =
          options_.exact_only
              ? json::PageScan{}
              : json::scan_page(page->data(), page->size(), options_.chunk_bytes, hooks_.poll);
      if (fast(scan)) {
        rows_ahead_ += scan.rows;
        largest = std::max(largest, scan.largest);
      }
      scans_.push_back(std::move(scan));
    }
    parser_ready_ = largest == 0 || chunks_.reserve(largest);
  }

  // A page the fast parser may read: one array whose values it reads as the
  // exact reader does.
  static bool fast(const json::PageScan& scan) {
    return scan.outline && scan.open == '[' && !scan.negative_zero;
  }

  void read_pages() {
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      page_ = p;
      checkpoint();
      if (!pages_[p])
        throw Failure("a required value was absent: element " + std::to_string(p + 1) +
                      " of raw_json is not a raw vector");
      const std::size_t first_row = rows_;
      if (parser_ready_ && fast(scans_[p]) && read_fast(*pages_[p], scans_[p])) continue;
      for (ColumnBuffer& buffer : buffers_) truncate_rows(buffer, first_row);
      rows_ = first_row;
      read_exact(*pages_[p]);
    }
    if (deferred_) throw Failure(*deferred_);
  }

  // False where the parser disagrees with the scan or refuses a chunk: the
  // exact reader then reads the whole page and gives its verdict.
  bool read_fast(std::span<const std::uint8_t> page, const json::PageScan& scan) {
    for (const json::Chunk& chunk : scan.chunks) {
      checkpoint();
      const std::optional<dom::element> rows = chunks_.parse(page.data(), chunk, '[');
      if (!rows) return false;
      if (walk_) {
        dom::array array;
        if (rows->get_array().get(array) != simdjson::SUCCESS) return false;
        for (dom::element row : array) {
          if (!walk_) break;
          walk_row(row);
        }
        scratch_.reset();
      }
    }
    return true;
  }

  void read_exact(std::span<const std::uint8_t> page) {
    json::RowSet rows;
    if (std::optional<json::ReadError> error =
            json::read_page_exact(page.data(), page.size(), rows, hooks_.poll))
      throw Failure("Failed to parse JSON: " + error->to_string());
    if (!walk_) return;
    for (ColumnBuffer& buffer : buffers_) reserve_rows(buffer, rows_ + rows.rows.size());
    std::size_t n = 0;
    for (const json::Value& row : rows.rows) {
      if (!walk_) break;
      if (++n % kExactPollRows == 0) checkpoint();
      find_cells(finder_, row, by_slot_);
      append_row();
    }
  }

  // Where a stop request is looked for, and progress told.
  void checkpoint() {
    poll(hooks_.poll);
    if (hooks_.progress)
      hooks_.progress(Progress{page_, pages_.size(), rows_, std::max(rows_, rows_ahead_)});
  }

  void walk_row(dom::element row) {
    std::fill(by_slot_.begin(), by_slot_.end(), nullptr);
    finder_.begin_row();
    dom::object object;
    if (row.get_object().get(object) == simdjson::SUCCESS) {
      for (dom::key_value_pair field : object) {
        const int slot = finder_.member(field.key);
        if (slot < 0) continue;
        json::Value* cell = scratch_.allocate<json::Value>(1);
        *cell = cell_value(field.value, scratch_);
        by_slot_[static_cast<std::size_t>(slot)] = cell;
      }
    }
    append_row();
  }

  void append_row() {
    try {
      for (std::size_t i = 0; i < walked_; ++i)
        append_cell(buffers_[i], by_slot_[finder_.slot_of_column(i)], context_);
    } catch (const Failure& f) {
      // Malformed nesting in a cell fails the call only once every page has
      // been read: a broken page anywhere is reported first.
      deferred_ = f.what();
      walk_ = false;
    }
    ++rows_;
  }

  std::span<const PageBytes> pages_;
  std::span<const std::string> names_, types_;
  std::string_view meta_url_;
  const ConversionHooks& hooks_;
  const ConversionOptions& options_;
  std::size_t walked_;
  CellFinder finder_;
  std::vector<const json::Value*> by_slot_;

  std::vector<json::PageScan> scans_;
  bool parser_ready_ = false;  // room for the largest run, or nothing to read fast
  std::size_t rows_ahead_ = 0;
  std::size_t rows_ = 0;
  std::size_t page_ = 0;
  bool walk_ = true;
  std::optional<std::string> deferred_;
  std::vector<ColumnBuffer> buffers_;
  ConversionContext context_{nullptr, {}};
  json::ChunkParser chunks_;
  json::Arena scratch_;
};

}  // namespace

std::vector<ColumnBuffer> convert_pages(std::span<const PageBytes> pages,
                                        std::span<const std::string> names,
                                        std::span<const std::string> types,
                                        std::string_view meta_url, const ConversionHooks& hooks,
                                        const ConversionOptions& options) {
  return Converter(pages, names, types, meta_url, hooks, options).run();
}

}  // namespace veltadex
