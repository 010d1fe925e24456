// take_batch() and the reader's Arrow stream: the reader's rows handed over
// as Arrow structs built by the R-free core (core/arrow_batch.h). R objects
// are made only here, on R's thread; the structs themselves hold no R memory.
#include <string>
#include <vector>

#include "core/arrow_batch.h"
#include "core/page_reader.h"
#include "lib/routines.h"
#include "rinterface/arrow_objects.h"
#include "rinterface/objects.h"
#include "rinterface/progress.h"
#include "rinterface/reader_object.h"

namespace veltadex {

namespace {

// Waits for the pages added so far, as a collect does. Returns the failures
// not reported before, in which case no rows are taken: they come with the
// next call.
std::vector<PageFailure> wait_for_pages(r::Sexp object, PageReader& reader) {
  {
    r::ProgressBar bar;
    reader.wait(r::interrupt_poll(), [&bar](const Progress& progress) { bar.update(progress); });
    bar.done();
  }
  r::release_pages(object);
  return reader.take_failures();
}

r::Handle with_failures(r::Handle value, r::Handle failures) {
  std::vector<r::Handle> parts(2);
  parts[0] = std::move(value);
  parts[1] = std::move(failures);
  const std::string_view names[] = {"value", "failures"};
  return r::named_list(parts, names);
}

}  // namespace

r::Handle reader_take_batch(r::Sexp object, std::string_view zone) {
  PageReader& reader = r::reader_of(object);
  const std::vector<PageFailure> failures = wait_for_pages(object, reader);
  if (!failures.empty()) return with_failures(r::Handle(), reader_failure_list(failures, reader));
  // Taken first, so the reader's memory goes with the batch's buffers: the
  // rows are in memory twice only while one batch is built.
  const std::vector<Column> columns = reader.take_columns();
  const std::size_t rows = columns.empty() ? 0 : row_count(columns.front());
  ArrowSchema schema{};
  ArrowArray array{};
  batch_schema(reader.names(), columns, batch_layout(columns, std::string(zone)), &schema);
  try {
    batch_array(columns, 0, rows, schema, &array);
  } catch (...) {
    schema.release(&schema);
    throw;
  }
  return with_failures(r::make_array_object(&schema, &array), r::Handle());
}

r::Handle reader_stream(r::Sexp object, std::string_view zone, std::size_t batch_rows) {
  PageReader& reader = r::reader_of(object);
  const std::vector<PageFailure> failures = wait_for_pages(object, reader);
  if (!failures.empty()) return with_failures(r::Handle(), reader_failure_list(failures, reader));
  // The stream owns the rows from here: its callbacks, on whatever thread
  // the consumer calls them, read only them, never the reader or R.
  std::vector<Column> columns = reader.take_columns();
  const BatchLayout layout = batch_layout(columns, std::string(zone));
  ArrowArrayStream stream{};
  make_batch_stream(reader.names(), std::move(columns), layout, batch_rows, &stream);
  return with_failures(r::make_stream_object(&stream), r::Handle());
}

}  // namespace veltadex
