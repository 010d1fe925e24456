// A reader of one dataset's pages that converts pages in the background as
// they are added, while its owner goes on (downloading the next page). Its
// rows are kept as column chunks; a page's bytes are read only until its
// rows are in chunks. Needs no R: the owner keeps the pages' bytes alive
// until the reader says it is done with them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/column_buffer.h"
#include "core/convert.h"
#include "core/field_type.h"
#include "core/interrupt.h"
#include "core/tz/zone.h"

namespace veltadex {

// A page that contributed no rows: its number among the pages added
// (0-based), the reason parse_data_json gives for it, and for a malformed
// cell its column and its row within the page (Failure::kUnknown if none).
struct PageFailure {
  std::size_t page;
  std::string reason;
  std::size_t column, row;
};

struct ReaderStatus {
  std::size_t pages = 0;    // added
  std::size_t done = 0;     // converted or failed
  std::size_t failed = 0;
  std::size_t rows = 0;     // of the pages converted
  std::size_t rows_held = 0;      // of those, not yet taken
  std::size_t bytes_waiting = 0;  // of the pages not yet converted
  std::size_t bytes_done = 0;     // of the pages converted
  bool running = false;     // a background thread converts
  std::optional<PageFailure> first_failure;
};

class PageReader {
 public:
  // The headers as the routine reads them (already checked against each
  // other by the caller); `zone` reads floating timestamps and outlives the
  // reader.
  PageReader(std::vector<std::string> names, std::vector<std::string> types, std::string meta_url,
             const tz::TimeZone& zone);
  // Stops the conversion under way and joins its threads.
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Queues a page; its bytes must stay as they are until `released()` names
  // it. A page given as nothing (not bytes) fails at once with `reason`.
  // Converted with `threads` threads, started now if none runs; returns the
  // page's number.
  std::size_t add(PageBytes bytes, std::string reason, std::size_t threads);
  // The same in two steps: pages queued together are converted together,
  // as one call converts them.
  std::size_t queue(PageBytes bytes, std::string reason);
  void start(std::size_t threads);

  // Pages whose bytes the reader no longer reads, each named once.
  std::vector<std::size_t> released();

  // Returns once every page added is converted. On the calling thread, about
  // every 100 ms: `poll` (which may throw Interrupted: the conversion goes
  // on) and `progress`. Joins the background thread once nothing waits.
  void wait(const Poll& poll, const std::function<void(const Progress&)>& progress);

  // Failures not reported before, in page order; each is reported once.
  std::vector<PageFailure> take_failures();

  ReaderStatus status() const;
  const std::vector<std::string>& names() const { return names_; }

  // The rows of the pages converted so far, in page order, as columns that
  // share the reader's texts: the reader keeps its own rows. One column at
  // a time keeps the copies' memory to one column's.
  std::size_t column_count() const;
  Column column(std::size_t i) const;
  std::vector<Column> columns() const;

  // Column i's chunks as they are, in row order (at least one), and the
  // owner that keeps them for whoever reads them later: nothing is copied.
  struct ColumnView {
    std::vector<const ColumnBuffer*> chunks;
    std::shared_ptr<const void> owner;
  };
  ColumnView view(std::size_t i) const;

  // The rows converted so far, handed over: the reader keeps only the pages
  // still converting, and later columns hold only rows added after this.
  std::vector<Column> take_columns();

 private:
  struct Page {
    std::size_t number;
    PageBytes bytes;
  };
  struct Failed {
    PageFailure failure;
    bool reported = false;
  };
  // One column's rows: what each conversion gave, in row order. Never
  // changed once stored, so that columns built from them can share them.
  using Rows = std::vector<std::shared_ptr<Column>>;

  // What converting some pages gave: their columns, or the first failure
  // (its page to be set by the caller), or a stop.
  struct Outcome {
    std::vector<Column> columns;
    std::optional<PageFailure> failure;
    bool stopped = false;
  };

  void drive();
  Outcome convert(std::span<const PageBytes> pages, std::size_t threads);
  void join_if_idle();
  void store(std::vector<Column> columns);
  Column empty_column(std::size_t i) const;

  const std::vector<std::string> names_, types_;
  const std::string meta_url_;
  const tz::TimeZone& zone_;
  std::vector<FieldType> fields_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Page> queue_;  // added, not yet taken by the background thread
  std::size_t pages_ = 0, done_ = 0, rows_ = 0, rows_held_ = 0;
  std::size_t bytes_waiting_ = 0, bytes_done_ = 0;
  std::size_t threads_ = 1;
  bool running_ = false;
  // The rows of the batch under way: read so far, and all of them.
  std::atomic<std::size_t> batch_rows_done_{0}, batch_rows_{0};
  bool stop_ = false;
  std::vector<Failed> failures_;  // all, in page order
  std::vector<std::size_t> released_;
  std::vector<Rows> rows_by_column_;
  std::thread driver_;
};

}  // namespace veltadex
