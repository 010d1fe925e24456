// take_batch() and the reader's Arrow stream: the reader's rows handed over
// as Arrow structs built by the R-free core (core/arrow_batch.h). R objects
// are made only here, on R's thread; the structs themselves hold no R memory.
//
// The rows leave the reader only once everything made from them is made:
// a build that fails, for want of memory say, leaves the reader as it was.
#include "core/arrow_batch.h"

#include <string>
#include <vector>

#include "base/failure.h"
#include "core/convert.h"
#include "core/page_reader.h"
#include "process/early_columns.h"
#include "rinterface/arrow_objects.h"
#include "rinterface/objects.h"
#include "rinterface/reader_object.h"
#include "rinterface/routines.h"

namespace veltadex {

namespace {

r::Handle with_failures(r::Handle value, r::Handle failures, r::Handle na = r::Handle()) {
  std::vector<r::Handle> parts(3);
  parts[0] = std::move(value);
  parts[1] = std::move(failures);
  parts[2] = std::move(na);
  const std::string_view names[] = {"value", "failures", "na"};
  return r::named_list(parts, names);
}

// The NA counts of the rows about to be taken.
r::Handle taken_na(const PageReader::Untaken& rows) {
  std::vector<NaCounts> na(rows.columns.size());
  for (std::size_t i = 0; i < na.size(); ++i)
    for (const auto& chunk : rows.columns[i]) na[i] += na_counts(*chunk);
  return na_count_list(na);
}

// Owns a schema until it is handed over.
struct SchemaGuard {
  ArrowSchema schema{};
  ~SchemaGuard() {
    if (schema.release) schema.release(&schema);
  }
};

}  // namespace

r::Handle reader_take_batch(r::Sexp object) {
  PageReader& reader = r::reader_of(object);
  r::Handle failures = wait_to_take(object, reader);
  if (failures) return with_failures(r::Handle(), std::move(failures));
  const PageReader::Untaken rows = reader.untaken();
  SchemaGuard schema;
  batch_schema(reader.names(), rows.columns, batch_layout(rows.columns, reader.zone_name()),
               &schema.schema);
  r::Handle na = taken_na(rows);
  ArrowArray array{};
  batch_array(rows.columns, 0, rows.rows, schema.schema, &array);
  // Both structs belong to the object now, or are released.
  r::Handle value = r::make_array_object(&schema.schema, &array);
  reader.commit_take(rows);
  return with_failures(std::move(value), r::Handle(), std::move(na));
}

r::Handle reader_stream(r::Sexp object, std::size_t batch_rows) {
  PageReader& reader = r::reader_of(object);
  r::Handle failures = wait_to_take(object, reader);
  if (failures) return with_failures(r::Handle(), std::move(failures));
  // The stream shares the rows and, once made, takes them: its callbacks,
  // on whatever thread the consumer calls them, read only them, never the
  // reader or R.
  PageReader::Untaken rows = reader.untaken();
  r::Handle na = taken_na(rows);
  const BatchLayout layout = batch_layout(rows.columns, reader.zone_name());
  ArrowArrayStream stream{};
  make_batch_stream(reader.names(), rows.columns, layout, batch_rows, &stream);
  r::Handle value = r::make_stream_object(&stream);
  reader.commit_take(rows);
  return with_failures(std::move(value), r::Handle(), std::move(na));
}

void fail_next(std::string_view what, int count) {
  if (what == "batch")
    fail_next_batch_builds(count);
  else if (what == "thread")
    PageReader::fail_next_thread_starts(count);
  else if (what == "write")
    ArrowFileWriter::fail_write_after(count);
  else if (what == "interrupt")
    r::hold_polls_until_interrupt(count > 0);
  else if (what == "slow")
    r::slow_next_polls(count);
  else if (what == "last page")
    hold_last_page_for_tests(count);
  else if (what == "build poll")
    EarlyColumns::hold_build_poll_for_tests(count);
  else if (what == "free early")
    EarlyColumns::free_early_for_tests(count);
  else
    throw UsageError("unknown test hook");
}

}  // namespace veltadex
