// The bodies of the routines, declared here for the routine table that calls
// them and defined in src/lib. Their wrappers check and convert the
// arguments; a body reports failure by throwing veltadex::Failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/page_reader.h"
#include "rinterface/handle.h"

namespace veltadex {

r::Handle parse_data_json(r::Sexp raw_json, std::string_view header_col_names,
                          std::string_view header_col_types, std::string_view meta_url);

r::Handle is_empty_raw_json(r::Sexp raw_json);

// A header array's entries; a text that is not one fails as the routines do.
std::vector<std::string> read_header(std::string_view text);

// parse_data_frame(): parse_data_json's conversion with floating
// timestamps read in the zone named `zone` (a name the database has), as
// list(columns, na) with the columns' NA counts (na_count_list()).
r::Handle parse_pages(r::Sexp raw_json, std::string_view header_col_names,
                      std::string_view header_col_types, std::string_view meta_url,
                      std::string_view zone);

// Why the columns' entries are missing, for the R functions' warnings: a
// list of equal vectors column (1-based), not_text, unparsed, gap, overlap,
// one entry per column that counted any.
r::Handle na_count_list(const std::vector<NaCounts>& counts);

// The zone the package's functions read floating timestamps in: the
// session's by default (session_zone_name()), or `tz`, a text; NULL where
// the database has no zone of that name.
r::Handle resolve_zone(r::Sexp tz);

// The page reader's routines, for the package's own R functions, which
// check the arguments first: not the library's own routines, so none has a
// generated wrapper. Page failures are never raised here: the calls that
// wait for every page return them for the R functions to raise.
// `into`: the Arrow file to write the rows into, in batches of `batch_rows`
// rows, or empty for a reader that keeps them.
r::Handle reader_new(std::string_view header_col_names, std::string_view header_col_types,
                     std::string_view meta_url, std::string_view zone, std::string_view into,
                     std::size_t batch_rows);
r::Handle reader_add(r::Sexp reader, r::Sexp pages, r::Sexp labels, r::Sexp reasons);
// Page files: `paths` and `labels` character vectors of one length, each
// path in the file system's encoding.
r::Handle reader_add_files(r::Sexp reader, r::Sexp paths, r::Sexp labels);
// close(): waits for every page, finishes the file; list(path, rows, pages,
// bytes, replaced, dropped, write_failure, failures).
r::Handle reader_close(r::Sexp reader);
// list(columns, failures, dropped, na): the columns NULL where pages failed.
r::Handle reader_collect(r::Sexp reader);
// The unresolved failures, once every page is converted: a list of equal
// vectors page, label, column, row, name, reason.
r::Handle reader_failures(r::Sexp reader);
r::Handle reader_replace(r::Sexp reader, std::size_t page, r::Sexp bytes, r::Sexp reason);
// The pages dropped now.
r::Handle reader_drop(r::Sexp reader);
r::Handle reader_status(r::Sexp reader);

// Waits for every page given, as a collect does, with the progress bar and
// R's interrupt; lets go of the raw vectors read. Returns the unresolved
// failures as reader_failures lists them, or a null handle where none is.
r::Handle wait_for_pages(r::Sexp object, PageReader& reader);
// The same for the calls that take the reader's rows (collect, batch,
// stream): a reader that writes its rows into a file keeps none to take.
r::Handle wait_to_take(r::Sexp object, PageReader& reader);

// The reader's rows not yet taken, as one Arrow record batch or a stream of
// them (take_batch(), as_nanoarrow_array_stream()): list(value, failures,
// na), the value NULL when pages failed, na the NA counts of the rows taken. A stream's batches
// gather whole chunks up to at least `batch_rows` rows.
r::Handle reader_take_batch(r::Sexp reader);
r::Handle reader_stream(r::Sexp reader, std::size_t batch_rows);

// Test hooks: the next `count` batch builds, or starts of a reader's
// background thread, fail.
void fail_next(std::string_view what, int count);

}  // namespace veltadex
