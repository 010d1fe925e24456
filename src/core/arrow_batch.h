// Columns as Arrow record batches (the C data and stream interfaces), built
// with nanoarrow. Needs no R: the batches own copies of the rows, so they
// live on after the columns they came from, on any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/column_buffer.h"
#include "vendor/nanoarrow/nanoarrow.h"

namespace veltadex {

// What the columns alone do not say.
struct BatchLayout {
  std::string floating_zone;  // zone name of floating timestamps
  // Per column: 64-bit text offsets, for columns whose texts pass 2 GB.
  std::vector<bool> large_text;
};

// Every column given below holds at least one chunk, none of them null, as
// every Column does: its kind is read from the first even when it has no
// rows. A column without one is a Failure.

// Whether a column's texts, all of one text member, exceed what 32-bit
// offsets can address.
bool needs_large_text(const SharedChunks& column);

// The layout of the columns as they stand: large text where it is needed.
BatchLayout batch_layout(std::span<const SharedChunks> columns, std::string floating_zone);

// The struct schema of batches of these columns: one field per column, the
// type from the column's kind alone (no row is read). Throws Failure.
void batch_schema(std::span<const std::string> names, std::span<const SharedChunks> columns,
                  const BatchLayout& layout, ArrowSchema* out);

// Rows [begin, end) of the columns (every column at least `end` rows) as one
// struct array of `schema`. Only reads the chunks. Throws Failure; `out` is
// then untouched.
void batch_array(std::span<const SharedChunks> columns, std::size_t begin, std::size_t end,
                 const ArrowSchema& schema, ArrowArray* out);

// `rows` rows of each column from its row `first[i]` on, as batch_array.
void batch_array_rows(std::span<const SharedChunks> columns, std::span<const std::size_t> first,
                      std::size_t rows, const ArrowSchema& schema, ArrowArray* out);

// Where a stream cuts the columns' rows into batches: at chunk ends of the
// first column once at least `min_rows` rows are gathered; the last cut is
// the row count. No cut for no rows.
std::vector<std::size_t> batch_cuts(const SharedChunks& column, std::size_t min_rows);

// A stream of record batches over the columns. It holds the chunks until
// their rows are handed out, then lets go of them batch by batch (each
// column keeps one, for its kind), so that an owner whose chunks are all
// handed out and held nowhere else is freed. Its callbacks touch only its
// own memory and the chunks, which no one changes; release lets go of
// everything at once. A batch that fails leaves the stream as it was, the
// next get_next tries it again. Throws Failure.
void make_batch_stream(std::vector<std::string> names, std::vector<SharedChunks> columns,
                       const BatchLayout& layout, std::size_t min_rows, ArrowArrayStream* out);

// Test hook: the next `count` batch builds (batch_array and a stream's
// batches) fail part-way, after their first column, with Failure("Arrow batch: injected failure").
void fail_next_batch_builds(int count);

// Well-known binary of one geometry value, appended to `out`; NaN
// coordinates stand for an empty point.
void append_wkb(std::string& out, const Position& point);
void append_wkb_line(std::string& out, const Path& path, bool multipoint);
void append_wkb_polygon(std::string& out, const PathList& rings, bool multiline);
void append_wkb_multipolygon(std::string& out, const PolygonList& polygons);

}  // namespace veltadex
