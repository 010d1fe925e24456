// The routine parse_data_json: header arrays and pages in, one named list of
// typed columns out. The conversion core reads the pages without R; R
// objects are then made column by column from its buffers.
#include <algorithm>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "base/failure.h"
#include "core/column_buffer.h"
#include "core/convert.h"
#include "core/thread_count.h"
#include "json/reader.h"
#include "lib/session_time_zone.h"
#include "process/columns.h"
#include "process/early_columns.h"
#include "rinterface/lazy_strings.h"
#include "rinterface/objects.h"
#include "rinterface/progress.h"
#include "rinterface/routines.h"
#include "rinterface/threads.h"

namespace veltadex {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The header the portal sends, an array of printable ASCII strings without
// escapes, read in one pass: the exact reader would give the same entries,
// and a small call's headers cost more there than its row. Anything else
// (escapes, other bytes, any fault) is left to the exact reader.
bool read_plain_header(std::string_view text, std::vector<std::string>& items) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto skip_blanks = [&] {
    while (p != end && is_blank(*p)) ++p;
  };
  skip_blanks();
  if (p == end || *p++ != '[') return false;
  skip_blanks();
  if (p != end && *p == ']') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p++ != '"') return false;
      const char* const start = p;
      while (p != end && *p != '"') {
        if (*p < 0x20 || *p > 0x7e || *p == '\\') return false;
        ++p;
      }
      if (p == end) return false;
      items.emplace_back(start, static_cast<std::size_t>(p - start));
      ++p;
      skip_blanks();
      if (p == end) return false;
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p++ != ',') return false;
      skip_blanks();
    }
  }
  skip_blanks();
  return p == end;
}

}  // namespace

std::vector<std::string> read_header(std::string_view text) {
  std::vector<std::string> items;
  // Room for every entry of a usual header: n entries take at least 3n + 1
  // bytes. A huge text grows the list as it is read instead.
  items.reserve(std::min<std::size_t>(text.size() / 3, 4096));
  if (read_plain_header(text, items)) return items;
  json::HeaderResult header = json::read_header_array(text);
  if (header.error) throw Failure("Failed to parse JSON array: " + header.error->to_string());
  return std::move(header.items);
}

namespace {

// The pages as byte spans, read in place; elements that are not raw vectors
// stay empty and fail when the conversion reaches them.
std::vector<PageBytes> page_bytes(r::Sexp raw_json) {
  std::vector<PageBytes> pages(r::list_length(raw_json));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    r::Sexp page = r::list_element(raw_json, i);
    if (r::is_raw(page)) pages[i] = r::raw_bytes(page);
  }
  return pages;
}

}  // namespace

r::Handle na_count_list(const std::vector<NaCounts>& counts) {
  std::vector<double> fields[5];
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const NaCounts& c = counts[i];
    if (!c.any()) continue;
    const std::uint64_t row[] = {i + 1, c.not_text, c.unparsed, c.gap, c.overlap};
    for (std::size_t f = 0; f < 5; ++f) fields[f].push_back(static_cast<double>(row[f]));
  }
  std::vector<r::Handle> items;
  for (const std::vector<double>& field : fields) items.push_back(r::double_vector(field));
  const std::string_view names[] = {"column", "not_text", "unparsed", "gap", "overlap"};
  return r::named_list(items, names);
}

namespace {

// `na` is given by parse_data_frame() alone: it receives the columns' NA
// counts, and columns of types the library does not read are read as text
// (its R function warned, or refused them where the user asked for that).
r::Handle convert_list(r::Sexp raw_json, std::string_view header_col_names,
                       std::string_view header_col_types, std::string_view meta_url,
                       std::function<const tz::TimeZone&()> time_zone,
                       std::vector<NaCounts>* na = nullptr) {
  const bool unknown_as_text = na != nullptr;
  r::collect_if_texts_grew();
  const std::vector<std::string> names = read_header(header_col_names);
  const std::vector<std::string> types = read_header(header_col_types);
  const std::vector<PageBytes> pages = page_bytes(raw_json);
  ConversionHooks hooks;
  // Asked once per call, even where the pages are read twice.
  const tz::TimeZone* zone = nullptr;
  hooks.time_zone = [&zone, &time_zone]() -> const tz::TimeZone& {
    if (!zone) zone = &time_zone();
    return *zone;
  };
  hooks.poll = r::interrupt_poll();
  r::ProgressBar bar;
  hooks.progress = [&bar](const Progress& progress) { bar.update(progress); };
  // The option, the environment and the cores are read only for pages
  // enough to share among threads.
  hooks.threads = [] { return thread_count(r::threads_option()); };
  // With workers, the columns that cost time per row are begun while the
  // workers read later rows.
  EarlyColumns early(hooks.poll);
  early.set_hooks(hooks);
  ConversionOptions options;
  options.unknown_as_text = unknown_as_text;
  std::vector<Column> buffers = convert_pages(pages, names, types, meta_url, hooks, options);
  if (early.read_again()) {
    // The early build freed values from the chunks it copied and was then
    // dropped (a page read again whole): the columns are built whole from a
    // second reading, which gives the same rows. Rare, and dearer than
    // keeping those values until the end of every call.
    buffers.clear();
    hooks.chunk_read = nullptr;
    hooks.chunks_kept = nullptr;
    buffers = convert_pages(pages, names, types, meta_url, hooks, options);
  }
  bar.done();
  if (na)
    for (const Column& column : buffers) na->push_back(na_counts(column));

  // Each column's chunks go as soon as its R column is built.
  std::vector<r::Handle> columns(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    poll(hooks.poll);
    columns[i] = build_column(buffers[i], early.column(i));
    buffers[i] = Column();
  }
  return assemble_result(columns, names);
}

}  // namespace

r::Handle parse_data_json(r::Sexp raw_json, std::string_view header_col_names,
                          std::string_view header_col_types, std::string_view meta_url) {
  return convert_list(raw_json, header_col_names, header_col_types, meta_url,
                      []() -> const tz::TimeZone& { return session_time_zone(); });
}

r::Handle parse_pages(r::Sexp raw_json, std::string_view header_col_names,
                      std::string_view header_col_types, std::string_view meta_url,
                      std::string_view zone) {
  const tz::TimeZone& named = zone_named(zone);
  std::vector<NaCounts> na;
  std::vector<r::Handle> parts(2);
  parts[0] = convert_list(
      raw_json, header_col_names, header_col_types, meta_url,
      [&named]() -> const tz::TimeZone& { return named; }, &na);
  // Without a count the R function has nothing to warn of: NULL, rather
  // than five empty vectors.
  bool counted = false;
  for (const NaCounts& c : na) counted = counted || c.any();
  if (counted) parts[1] = na_count_list(na);
  const std::string_view names[] = {"columns", "na"};
  return r::named_list(parts, names);
}

}  // namespace veltadex
