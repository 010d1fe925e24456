// The conversion core: pages as bytes and the two header lists in, one
// buffer per column out. Needs no R: the R routine, the C++ tests, the fuzz
// targets and the benchmarks all convert through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/interrupt.h"
#include "core/column_buffer.h"
#include "tz/zone.h"

namespace veltadex {

// A page's bytes; nothing for an element of the page list that is not bytes
// (it fails the call when the conversion reaches it, after the pages before).
using PageBytes = std::optional<std::span<const std::uint8_t>>;

// How far a call has come: pages begun and rows read, of the totals the
// page scan found (pages the scan could not count add no rows ahead).
struct Progress {
  std::size_t page = 0, pages = 0;
  std::size_t rows_done = 0, rows = 0;
  // The two counts are bytes of pages, not rows (a reader's wait).
  bool in_bytes = false;
};

// A chunk of rows read, told to the calling thread while workers may still
// read later rows (ConversionHooks::chunk_read).
struct ReadChunk {
  std::size_t id;                   // names it in ConversionHooks::chunks_kept
  std::size_t first_row;            // of the call's rows, as the page scan counted them
  std::size_t rows;                 // every row of the call, as the page scan counted them
  std::span<ColumnBuffer> columns;  // one buffer per column that receives rows
};

// Every hook runs on the calling thread only, never on a worker.
struct ConversionHooks {
  // Asked once per call, after every type name is known good and before the
  // first row is read; must return a zone that outlives the call.
  std::function<const tz::TimeZone&()> time_zone;
  // See interrupt.h. On one thread: polled between pages, about every
  // quarter megabyte of rows, and within long scans; with workers, the same
  // in what the calling thread reads beside them, and about every 100 ms
  // while it waits for them.
  Poll poll;
  // Told of the progress wherever the poll runs between pages and runs of
  // rows, never per row: cheap enough to draw a progress bar.
  std::function<void(const Progress&)> progress;
  // The thread count, where set, in place of ConversionOptions::threads:
  // asked only when the pages are runs enough to share, so that a small
  // call reads no setting for it.
  std::function<std::size_t()> threads;
  // So that R columns can be built in part while workers read later rows:
  // with workers, on pages the scan counted every row of, each chunk with
  // rows, in row order, as soon as it and every chunk before it are read;
  // the remaining ones after the workers are joined. Not called once the
  // call is known to fail, nor after a page is read again whole (its chunks
  // are then dropped). The buffers are valid during the call only. The hook
  // may empty sequences it has copied elsewhere, to free them early: the
  // chunk keeps its place in its columns (and in chunks_kept) with the rows
  // told, but what it emptied is then lost to the columns returned. May
  // throw (an interrupt), which ends the conversion as the poll's does.
  std::function<void(const ReadChunk&)> chunk_read;
  // Right before the columns are returned, after any chunk_read: the ids of
  // their chunks in row order (every column that receives rows has one chunk
  // per id; an id of a chunk never told is kNotTold).
  std::function<void(std::span<const std::size_t>)> chunks_kept;
  static constexpr std::size_t kNotTold = static_cast<std::size_t>(-1);
};

struct ConversionOptions {
  // Bytes of rows the fast parser reads at a time. Its buffers are sized for
  // the largest such run, so they stay small and are mapped once per call.
  std::size_t run_bytes = std::size_t{256} << 10;
  // Every page through the exact reader: the reference the fast path must
  // match, buffer for buffer.
  bool exact_only = false;
  // Threads that read runs of rows: 1 reads everything on the calling thread
  // and starts none. More start workers for the call, joined before it
  // returns, unless the pages are too few runs to share. Values and failures
  // are the same for every count.
  std::size_t threads = 1;
  // A type name the library does not read gives a column of
  // FieldType::Unknown instead of failing the call.
  bool unknown_as_text = false;
};

// Reads every page and returns the columns in type order, their rows in page
// order; only the first min(names, types) columns receive rows. Failures are
// thrown as Failure, the one a reading in page order meets first: a page
// that is not bytes or not one JSON array ("Failed to parse JSON: ..." with
// the exact reader's fault and position), then an unsupported type name
// (after every page has been read), then the first malformed geometry
// nesting in row order.
std::vector<Column> convert_pages(std::span<const PageBytes> pages,
                                  std::span<const std::string> names,
                                  std::span<const std::string> types, std::string_view meta_url,
                                  const ConversionHooks& hooks,
                                  const ConversionOptions& options = {});

// Test hook: in the next `calls` calls whose chunks are told, the workers
// wait before reading the last page until every chunk before it has been
// told (or the telling has stopped), so that a fault or interrupt a test
// puts there comes while the calling thread builds the earlier chunks.
void hold_last_page_for_tests(int calls);

}  // namespace veltadex
