#include "core/convert.h"

#include <simdjson.h>

#include <algorithm>

#include "core/cell_finder.h"
#include "core/failure.h"
#include "core/json/chunk_parser.h"
#include "core/json/dom_cell.h"
#include "core/json/page_scan.h"
#include "core/json/reader.h"

namespace veltadex {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kExactPollRows = 4096;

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
        by_slot_(finder_.slots(), nullptr),
        cells_(finder_.slots()) {}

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
      append_row(by_slot_);
    }
  }

  // Where a stop request is looked for, and progress told.
  void checkpoint() {
    poll(hooks_.poll);
    if (hooks_.progress)
      hooks_.progress(Progress{page_, pages_.size(), rows_, std::max(rows_, rows_ahead_)});
  }

  // The row's cells stay where the parser put them: each column's reader
  // takes its cell from the document.
  void walk_row(dom::element row) {
    std::fill(cells_.begin(), cells_.end(), json::DomCell());
    finder_.begin_row();
    dom::object object;
    if (row.get_object().get(object) == simdjson::SUCCESS) {
      for (auto it = object.begin(); it != object.end(); ++it) {
        const int slot = finder_.member(it.key());
        if (slot >= 0) cells_[static_cast<std::size_t>(slot)] = json::DomCell(it.value());
      }
    }
    append_row(cells_);
  }

  template <class Cells>
  void append_row(const Cells& by_slot) {
    try {
      for (std::size_t i = 0; i < walked_; ++i)
        append_cell(buffers_[i], by_slot[finder_.slot_of_column(i)], context_);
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
  std::vector<const json::Value*> by_slot_;  // the exact road's cells
  std::vector<json::DomCell> cells_;         // the fast road's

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
