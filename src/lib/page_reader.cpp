// The routines of the page reader: made with the headers, fed pages, asked
// for its columns and its state. Pages convert in the background (see
// core/page_reader.h); R objects are made only here, on R's thread.
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/json/reader.h"
#include "core/page_reader.h"
#include "core/thread_count.h"
#include "lib/routines.h"
#include "lib/session_time_zone.h"
#include "process/columns.h"
#include "rinterface/objects.h"
#include "rinterface/progress.h"
#include "rinterface/reader_object.h"
#include "rinterface/threads.h"

namespace veltadex {

namespace {

double one_based(std::size_t i) {
  return i == Failure::kUnknown ? r::na_real() : static_cast<double>(i) + 1;
}

// Failures as a list of equal-length vectors: page, column and row
// (1-based, NA where not known), the column's name and the reason.
r::Handle failure_list(const std::vector<PageFailure>& failures,
                       const std::vector<std::string>& header) {
  std::vector<double> pages, columns, rows;
  std::vector<OptText> columns_named, reasons;
  for (const PageFailure& f : failures) {
    pages.push_back(one_based(f.page));
    columns.push_back(one_based(f.column));
    rows.push_back(one_based(f.row));
    columns_named.push_back(f.column < header.size() ? OptText::of(header[f.column]) : OptText());
    reasons.push_back(OptText::of(f.reason));
  }
  std::vector<r::Handle> items;
  items.push_back(r::double_vector(pages));
  items.push_back(r::double_vector(columns));
  items.push_back(r::double_vector(rows));
  items.push_back(r::optional_character_vector(columns_named));
  items.push_back(r::optional_character_vector(reasons));
  const std::string_view names[] = {"page", "column", "row", "name", "reason"};
  return r::named_list(items, names);
}

}  // namespace

r::Handle reader_new(std::string_view header_col_names, std::string_view header_col_types,
                     std::string_view meta_url) {
  std::vector<std::string> names = read_header(header_col_names);
  std::vector<std::string> types = read_header(header_col_types);
  if (names.size() != types.size()) throw Failure("Length of names does not match vector.");
  // Floating timestamps are read as the pages arrive: in the session's zone
  // of the moment the reader is made.
  const tz::TimeZone& zone = session_time_zone();
  auto reader = std::make_unique<PageReader>(std::move(names), std::move(types),
                                             std::string(meta_url), zone);
  return r::make_reader_object(std::move(reader));
}

r::Handle reader_add(r::Sexp reader, r::Sexp pages, r::Sexp reasons) {
  r::release_pages(reader);
  PageReader& object = r::reader_of(reader);
  const std::size_t threads = thread_count(r::threads_option());
  // The call's pages are converted together, as one call converts them. A
  // failure part-way leaves the pages queued so far to convert.
  try {
    for (std::size_t i = 0; i < r::list_length(pages); ++i) {
      const std::optional<std::string_view> reason = r::read_text(r::list_element(reasons, i));
      r::queue_page(reader, r::list_element(pages, i), std::string(reason.value_or("")));
    }
  } catch (...) {
    object.start(threads);
    throw;
  }
  object.start(threads);
  return failure_list(object.take_failures(), object.names());
}

r::Handle reader_collect(r::Sexp object) {
  PageReader& reader = r::reader_of(object);
  {
    r::ProgressBar bar;
    reader.wait(r::interrupt_poll(), [&bar](const Progress& progress) { bar.update(progress); });
    bar.done();
  }
  r::release_pages(object);
  std::vector<r::Handle> parts(2);
  const std::vector<PageFailure> failures = reader.take_failures();
  if (!failures.empty()) {
    // Raised by the caller; the rows come with the next collect.
    parts[1] = failure_list(failures, reader.names());
  } else {
    // The reader's rows as they are now (no page is converting), shared
    // with the lazy vectors: nothing is copied but what R's vectors hold.
    std::vector<r::Handle> columns(reader.column_count());
    const Poll poll = r::interrupt_poll();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      veltadex::poll(poll);
      const PageReader::ColumnView view = reader.view(i);
      columns[i] = build_column(view.chunks, view.owner);
    }
    parts[0] = assemble_result(columns, reader.names());
  }
  const std::string_view names[] = {"columns", "failures"};
  return r::named_list(parts, names);
}

r::Handle reader_failure_list(const std::vector<PageFailure>& failures, const PageReader& reader) {
  return failure_list(failures, reader.names());
}

r::Handle reader_status(r::Sexp object) {
  r::release_pages(object);
  const PageReader& reader = r::reader_of(object);
  const ReaderStatus status = reader.status();
  std::vector<r::Handle> items;
  const double counts[] = {static_cast<double>(status.pages), static_cast<double>(status.done),
                           static_cast<double>(status.failed), static_cast<double>(status.rows),
                           static_cast<double>(status.rows_held),
                           static_cast<double>(status.bytes_waiting)};
  items.push_back(r::double_vector(counts));
  std::vector<PageFailure> first;
  if (status.first_failure) first.push_back(*status.first_failure);
  items.push_back(failure_list(first, reader.names()));
  const std::string_view names[] = {"counts", "first_failure"};
  return r::named_list(items, names);
}

}  // namespace veltadex
