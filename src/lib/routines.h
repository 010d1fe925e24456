// The bodies of the routines. Their wrappers check and convert the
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

// The page reader's routines (page_reader(), add_pages(), collect_columns(),
// print()): not the library's own routines, so none has a generated wrapper.
// reader_add and reader_collect return the failures not reported before,
// which the R functions raise.
r::Handle reader_new(std::string_view header_col_names, std::string_view header_col_types,
                     std::string_view meta_url);
r::Handle reader_add(r::Sexp reader, r::Sexp pages, r::Sexp reasons);
r::Handle reader_collect(r::Sexp reader);
r::Handle reader_status(r::Sexp reader);
// The failures as reader_add reports them.
r::Handle reader_failure_list(const std::vector<PageFailure>& failures, const PageReader& reader);

// The reader's rows not yet taken, as one Arrow record batch or a stream of
// them (take_batch(), as_nanoarrow_array_stream()): list(value, failures),
// the value NULL when pages failed. `zone` names the floating timestamps'
// zone in the schema; a stream's batches gather whole chunks up to at
// least `batch_rows` rows.
r::Handle reader_take_batch(r::Sexp reader, std::string_view zone);
r::Handle reader_stream(r::Sexp reader, std::string_view zone, std::size_t batch_rows);

}  // namespace veltadex
