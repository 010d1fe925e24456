// The routines of the page reader: made with the headers, fed pages, asked
// for its columns, its failures and its state. Pages convert in the
// background (see core/page_reader.h); R objects are made only here, on R's
// thread. Whatever a page's fate, it is told only by the calls that first
// wait for every page, so that what a call reports never depends on timing.
#include "core/page_reader.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/failure.h"
#include "core/thread_count.h"
#include "json/reader.h"
#include "lib/session_time_zone.h"
#include "process/columns.h"
#include "rinterface/objects.h"
#include "rinterface/progress.h"
#include "rinterface/reader_object.h"
#include "rinterface/routines.h"
#include "rinterface/threads.h"

namespace veltadex {

namespace {

r::Handle page_numbers(const std::vector<std::size_t>& pages) {
  std::vector<double> out;
  for (std::size_t page : pages) out.push_back(r::one_based(page));
  return r::double_vector(out);
}

// Failures as a list of equal-length vectors: page, label, column and row
// (1-based, NA where not known), the column's name and the reason.
r::Handle failure_list(const std::vector<PageFailure>& failures,
                       const std::vector<std::string>& header) {
  std::vector<double> pages, columns, rows;
  std::vector<OptText> labels, columns_named, reasons;
  for (const PageFailure& f : failures) {
    pages.push_back(r::one_based(f.page));
    labels.push_back(f.label.empty() ? OptText() : OptText::of(f.label));
    columns.push_back(r::one_based(f.column));
    rows.push_back(r::one_based(f.row));
    columns_named.push_back(f.column < header.size() ? OptText::of(header[f.column]) : OptText());
    reasons.push_back(OptText::of(f.reason));
  }
  std::vector<r::Handle> items;
  items.push_back(r::double_vector(pages));
  items.push_back(r::optional_character_vector(labels));
  items.push_back(r::double_vector(columns));
  items.push_back(r::double_vector(rows));
  items.push_back(r::optional_character_vector(columns_named));
  items.push_back(r::optional_character_vector(reasons));
  const std::string_view names[] = {"page", "label", "column", "row", "name", "reason"};
  return r::named_list(items, names);
}

std::string text_of(r::Sexp value) {
  const std::optional<std::string_view> text = r::read_text(value);
  return text && !r::is_missing_text(*text) ? std::string(*text) : std::string();
}

}  // namespace

r::Handle resolve_zone(r::Sexp tz) {
  // NULL (not a text) asks for the session's.
  const std::optional<std::string_view> name = r::read_text(tz);
  if (!name) return r::character_scalar(session_zone_name());
  if (!tz::find_time_zone(*name)) return r::Handle();
  return r::character_scalar(*name);
}

r::Handle reader_new(std::string_view header_col_names, std::string_view header_col_types,
                     std::string_view meta_url, std::string_view zone, std::string_view into,
                     std::size_t batch_rows) {
  std::vector<std::string> names = read_header(header_col_names);
  std::vector<std::string> types = read_header(header_col_types);
  if (names.size() != types.size()) throw Failure("Length of names does not match vector.");
  // Pages convert as they arrive, off R's thread: the zone is fixed now.
  // Types the library does not read were warned about (or refused) by the
  // R function: they are read as text.
  auto reader =
      std::make_unique<PageReader>(std::move(names), std::move(types), std::string(meta_url),
                                   zone_named(zone), std::string(zone), /*unknown_as_text=*/true);
  if (!into.empty()) reader->write_into(std::string(into), batch_rows);
  return r::make_reader_object(std::move(reader));
}

r::Handle reader_add(r::Sexp reader, r::Sexp pages, r::Sexp labels, r::Sexp reasons) {
  r::release_pages(reader);
  PageReader& object = r::reader_of(reader);
  const std::size_t threads = thread_count(r::threads_option());
  // Few pages in flight: while too many wait, so does the caller.
  object.wait_for_room(r::interrupt_poll());
  r::release_pages(reader);
  // The call's pages are converted together, as one call converts them;
  // whatever happens, those queued so far are started.
  try {
    for (std::size_t i = 0; i < r::list_length(pages); ++i)
      r::queue_page(reader, r::list_element(pages, i), text_of(r::list_element(labels, i)),
                    text_of(r::list_element(reasons, i)));
  } catch (...) {
    object.start(threads);
    throw;
  }
  object.start(threads);
  return r::Handle();
}

r::Handle reader_add_files(r::Sexp reader, r::Sexp paths, r::Sexp labels) {
  r::release_pages(reader);
  PageReader& object = r::reader_of(reader);
  const std::size_t threads = thread_count(r::threads_option());
  object.wait_for_room(r::interrupt_poll());
  r::release_pages(reader);
  std::vector<std::string> files, names;
  for (std::size_t i = 0; i < r::list_length(paths); ++i) {
    files.push_back(text_of(r::list_element(paths, i)));
    names.push_back(text_of(r::list_element(labels, i)));
  }
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The size, for progress and the pages in flight; the file itself is
      // read (and found missing, if it is) on the background thread.
      std::error_code error;
      const auto size = std::filesystem::file_size(files[i], error);
      object.queue_file(files[i], error ? 0 : static_cast<std::size_t>(size), names[i]);
    }
  } catch (...) {
    object.start(threads);
    throw;
  }
  object.start(threads);
  return r::Handle();
}

r::Handle reader_close(r::Sexp object) {
  PageReader& reader = r::reader_of(object);
  r::Handle failures = wait_for_pages(object, reader);
  const FileSummary summary = reader.close_file();
  std::vector<r::Handle> items;
  items.push_back(r::character_scalar(summary.path));
  const double counts[] = {static_cast<double>(summary.rows), static_cast<double>(summary.pages),
                           static_cast<double>(summary.bytes)};
  items.push_back(r::double_vector(counts));
  items.push_back(page_numbers(summary.replaced));
  items.push_back(page_numbers(summary.dropped));
  items.push_back(summary.failure.empty() ? r::Handle() : r::character_scalar(summary.failure));
  items.push_back(failures ? std::move(failures) : r::Handle());
  items.push_back(na_count_list(summary.na));
  const std::string_view names[] = {"path",          "counts",   "replaced", "dropped",
                                    "write_failure", "failures", "na"};
  return r::named_list(items, names);
}

r::Handle wait_for_pages(r::Sexp object, PageReader& reader) {
  {
    r::ProgressBar bar;
    reader.wait(r::interrupt_poll(), [&bar](const Progress& progress) { bar.update(progress); });
    bar.done();
  }
  r::release_pages(object);
  const std::vector<PageFailure> failures = reader.failures();
  if (failures.empty()) return r::Handle();
  return failure_list(failures, reader.names());
}

r::Handle wait_to_take(r::Sexp object, PageReader& reader) {
  if (reader.writes_file())
    throw UsageError(
        "this reader writes its rows into a file: read it once close() has finished it");
  return wait_for_pages(object, reader);
}

r::Handle reader_collect(r::Sexp object) {
  PageReader& reader = r::reader_of(object);
  std::vector<r::Handle> parts(4);
  parts[1] = wait_to_take(object, reader);
  if (!parts[1]) {
    // The reader's rows as they are now (no page is converting), shared
    // with the lazy vectors: nothing is copied but what R's vectors hold.
    std::vector<r::Handle> columns(reader.column_count());
    std::vector<NaCounts> na(columns.size());
    const Poll poll = r::interrupt_poll();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      veltadex::poll(poll);
      const PageReader::ColumnView view = reader.view(i);
      for (const ColumnBuffer* chunk : view.chunks) na[i] += na_counts(*chunk);
      columns[i] = build_column(view.chunks, view.owner);
    }
    parts[0] = assemble_result(columns, reader.names());
    parts[2] = page_numbers(reader.dropped());
    parts[3] = na_count_list(na);
  }
  const std::string_view names[] = {"columns", "failures", "dropped", "na"};
  return r::named_list(parts, names);
}

r::Handle reader_failures(r::Sexp object) {
  PageReader& reader = r::reader_of(object);
  r::Handle failures = wait_for_pages(object, reader);
  return failures ? std::move(failures) : failure_list({}, reader.names());
}

r::Handle reader_replace(r::Sexp object, std::size_t page, r::Sexp bytes, r::Sexp reason) {
  PageReader& reader = r::reader_of(object);
  // Whether the page failed is known once every page is converted.
  wait_for_pages(object, reader);
  r::replace_page(object, page, bytes, text_of(reason));
  reader.start(thread_count(r::threads_option()));
  return r::Handle();
}

r::Handle reader_drop(r::Sexp object) {
  PageReader& reader = r::reader_of(object);
  wait_for_pages(object, reader);
  return page_numbers(reader.drop_failed());
}

r::Handle reader_status(r::Sexp object) {
  r::release_pages(object);
  const PageReader& reader = r::reader_of(object);
  const ReaderStatus status = reader.status();
  std::vector<r::Handle> items;
  const double counts[] = {
      static_cast<double>(status.pages),      static_cast<double>(status.converted),
      static_cast<double>(status.converting), static_cast<double>(status.failed),
      static_cast<double>(status.dropped),    static_cast<double>(status.rows_held),
      static_cast<double>(status.rows_taken), static_cast<double>(status.bytes_waiting)};
  items.push_back(r::double_vector(counts));
  // What a collect would report, as far as it is known now.
  items.push_back(failure_list(reader.failures(), reader.names()));
  items.push_back(page_numbers(reader.dropped()));
  items.push_back(r::character_scalar(reader.zone_name()));
  // A reader that writes into a file: where, and what reached it.
  if (reader.writes_file()) {
    const FileStatus written_so_far = reader.file_status();
    const double written[] = {
        static_cast<double>(written_so_far.rows), static_cast<double>(written_so_far.pages),
        static_cast<double>(written_so_far.bytes), written_so_far.closed ? 1.0 : 0.0};
    std::vector<r::Handle> file;
    file.push_back(r::character_scalar(written_so_far.path));
    file.push_back(r::double_vector(written));
    file.push_back(written_so_far.failure.empty() ? r::Handle()
                                                  : r::character_scalar(written_so_far.failure));
    const std::string_view file_names[] = {"path", "written", "failure"};
    items.push_back(r::named_list(file, file_names));
  } else {
    items.push_back(r::Handle());
  }
  const std::string_view names[] = {"counts", "failures", "dropped", "zone", "file"};
  return r::named_list(items, names);
}

}  // namespace veltadex
