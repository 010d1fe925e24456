// A reader of one dataset's pages that converts pages in the background as
// they are added, while its owner goes on (downloading the next page). Its
// rows are kept as column chunks in page order; a page's bytes are read only
// until its rows are in chunks. Needs no R: the owner keeps the pages' bytes
// alive until the reader says it is done with them.
//
// Every page is accounted for: its rows are held, were taken, or it failed.
// A failure stays with its page until the owner gives the page again
// (`replace`), whose rows then take its place, or accepts the loss (`drop`).
// What the owner is told never depends on when a page converted: it asks
// after `wait`.
//
// A reader may instead write its rows into an Arrow IPC file (`write_into`):
// each batch's rows go, in the order they settle, to a thread that writes
// them while the next batch converts, and are not kept. Page files
// (`queue_file`) are read on the converting thread, into memory kept from
// batch to batch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "core/arrow_file.h"
#include "core/column_buffer.h"
#include "core/convert.h"
#include "core/field_type.h"
#include "tz/zone.h"

namespace veltadex {

class FileRoom;

// An unresolved failure: the page's number among the pages added
// (0-based), the label it was added with, the reason, and for a malformed
// cell its column and its row within the page (Failure::kUnknown if none).
struct PageFailure {
  std::size_t page;
  std::string label;
  std::string reason;
  std::size_t column, row;
};

// Counts as they stand at the moment asked.
struct ReaderStatus {
  std::size_t pages = 0;       // added
  std::size_t converted = 0;   // whose rows are held or were taken
  std::size_t converting = 0;  // queued or being read
  std::size_t failed = 0;      // unresolved failures
  std::size_t dropped = 0;
  std::size_t rows_held = 0, rows_taken = 0;
  std::size_t bytes_waiting = 0;  // of the pages converting
};

// A reader that writes into a file: its path, what reached it, whether it
// is closed, and why writing failed (if it did). Its rows held are those
// waiting to be written.
struct FileStatus {
  bool closed = false;
  std::string path, failure;
  std::size_t rows = 0, pages = 0, bytes = 0;
};

// What a reader wrote into its file, as close() tells it.
struct FileSummary {
  std::string path;
  std::size_t rows = 0, pages = 0, bytes = 0;
  std::vector<std::size_t> replaced, dropped;  // pages, in page order
  std::string failure;                         // why writing failed, or nothing
  std::vector<NaCounts> na;                    // why entries of the rows written are NA, by column
};

class PageReader {
 public:
  // The headers as the routine reads them (already checked against each
  // other by the caller); `zone` reads floating timestamps and outlives the
  // reader, `zone_name` is the name it was found under. Types the library
  // does not read fail unless `unknown_as_text` (ConversionOptions).
  PageReader(std::vector<std::string> names, std::vector<std::string> types, std::string meta_url,
             const tz::TimeZone& zone, std::string zone_name, bool unknown_as_text = false);
  // Stops the conversion under way and joins its thread.
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Queues a page, converted once `start` runs; returns its number. Its
  // bytes must stay as they are until `released()` names it. A page given
  // as nothing (not bytes) is a failure with `reason`, told like any other.
  std::size_t queue(PageBytes bytes, std::string label, std::string reason);
  // Queues the page file at `path`, read on the background thread; `size`
  // is what the owner found (for progress and the pages in flight). A file
  // that cannot be read is the page's failure.
  std::size_t queue_file(std::string path, std::size_t size, std::string label);
  // Before any page: the rows are written into the Arrow file at `path` in
  // batches of `batch_rows` rows, as they convert, and no longer kept.
  // Throws Failure where the file cannot be made.
  void write_into(std::string path, std::size_t batch_rows);
  // Returns once few enough pages wait to be converted for another to be
  // given (converting on the calling thread where no thread can start);
  // `poll` may throw Interrupted.
  void wait_for_room(const Poll& poll);
  // After `wait`: writes the rest of the rows and the end of the stream and
  // closes the file; later calls give the same summary. The reader takes no
  // page after. A write failure is told in the summary.
  FileSummary close_file();
  // Gives the bytes of failed page `page` again: its rows will stand in its
  // place. Throws UsageError when the page is not an unresolved failure;
  // call after `wait`, so that the answer does not depend on timing.
  void replace(std::size_t page, PageBytes bytes, std::string reason);
  // Converts what is queued on a background thread, with `threads` threads.
  // Where no thread can be started, the pages wait for `wait`, which then
  // converts them on the calling thread. Never throws.
  void start(std::size_t threads) noexcept;

  // Pages whose bytes the reader no longer reads, each named once per time
  // it was given.
  std::vector<std::size_t> released();

  // Returns once every page given is converted or failed. On the calling
  // thread, about every 100 ms: `poll` (which may throw Interrupted; pages
  // being converted go on, or stay queued) and `progress`, in bytes.
  void wait(const Poll& poll, const std::function<void(const Progress&)>& progress);

  // The unresolved failures, in page order.
  std::vector<PageFailure> failures() const;
  // Accepts the loss of every unresolved failure; returns the pages dropped
  // now. Later readings give the other rows.
  std::vector<std::size_t> drop_failed();
  // Every page dropped so far, in page order.
  std::vector<std::size_t> dropped() const;

  ReaderStatus status() const;
  bool writes_file() const { return file_ != nullptr; }
  FileStatus file_status() const;
  const std::vector<std::string>& names() const { return names_; }
  const std::string& zone_name() const { return zone_name_; }

  // Column i's rows held, in page order, as they are (at least one chunk),
  // and the owner that keeps them for whoever reads them later: nothing is
  // copied.
  std::size_t column_count() const;
  struct ColumnView {
    std::vector<const ColumnBuffer*> chunks;
    std::shared_ptr<const void> owner;
  };
  ColumnView view(std::size_t i) const;
  // The same as columns of their own (entries copied, texts shared).
  std::vector<Column> columns() const;

  // The rows held, shared, for a caller that builds something from them and
  // then takes them: `commit_take` removes exactly these rows and cannot
  // fail, so that a build that fails leaves the reader as it was.
  struct Untaken {
    std::vector<SharedChunks> columns;  // each at least one chunk
    std::size_t rows = 0;
    std::vector<std::size_t> parts;  // their keys
  };
  Untaken untaken() const;
  void commit_take(const Untaken& taken) noexcept;

  // Test hook: the next `count` attempts to start a background thread fail.
  static void fail_next_thread_starts(int count);

 private:
  enum class State { kQueued, kConverted, kFailed, kDropped };
  struct PageRecord {
    std::string label;
    State state = State::kQueued;
    std::size_t bytes = 0;
    // A failure's: its reason (or, out of memory, none: no text can be
    // made then) and where.
    std::string reason;
    bool no_memory = false;
    std::size_t column = 0, row = 0;
    bool replaced = false;  // given again by `replace`
  };
  // A page to convert: its bytes, or the file to read them from.
  struct Queued {
    std::size_t number;
    PageBytes bytes;
    std::string path;
    std::size_t size = 0;
  };
  // Rows converted, to be written, in the order they are written.
  struct ToWrite {
    std::vector<SharedChunks> columns;
    std::size_t rows = 0, pages = 0;
  };
  // The rows of consecutive pages [first, last] read together: one column
  // each, never changed once stored, so that readers can share them.
  struct Part {
    std::size_t last;
    std::size_t rows;
    std::vector<std::shared_ptr<Column>> columns;
  };
  // What converting some pages gave: their columns, or a failure, or a stop.
  struct Outcome {
    std::vector<Column> columns;
    bool failed = false, no_memory = false, stopped = false;
    std::string reason;
    std::size_t column = 0, row = 0;
    std::exception_ptr interrupt;  // the caller's, converting on its thread
  };
  // Where the rows being converted stand, for progress.
  struct Current {
    std::size_t first = 0, bytes = 0;
  };

  // Converts queued batches until none is left, on the background thread
  // or (no thread to be had) the caller's, whose poll and progress it runs.
  void drive(const Poll* poll, const std::function<void()>* tell);
  Outcome convert(std::span<const PageBytes> pages, std::size_t threads, const Poll* poll,
                  const std::function<void()>* tell);
  void settle(const std::vector<Queued>& batch, std::vector<Outcome>& outcomes);
  // Writes what settling left to write, outside the lock (held on entry
  // and return).
  void write_settled(std::unique_lock<std::mutex>& lock, std::size_t count);
  void write_loop();
  // Waits until `done()` (under the lock), converting on the calling thread
  // when no thread can be started.
  template <class Done>
  void wait_until(const Poll& poll, const std::function<void()>& tell, Done done);
  void check_open() const;
  // Since a wait began with `base` bytes read and `total` waiting.
  Progress progress_since(std::size_t base, std::size_t total) const;
  Column empty_column(std::size_t i) const;

  const std::vector<std::string> names_, types_;
  const std::string meta_url_;
  const tz::TimeZone& zone_;
  const std::string zone_name_;
  const bool unknown_as_text_;
  std::vector<FieldType> fields_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<PageRecord> pages_;      // by number
  std::deque<Queued> queue_;           // given, not yet taken by the driver
  std::map<std::size_t, Part> parts_;  // the rows held, by first page
  std::size_t rows_held_ = 0, rows_taken_ = 0;
  std::size_t bytes_waiting_ = 0;  // queued or being read
  std::size_t bytes_read_ = 0;     // of the pages converted or failed, ever
  std::size_t threads_ = 1;
  bool running_ = false;  // a background thread converts
  bool stop_ = false;
  Current current_;
  std::atomic<std::size_t> batch_page_{0}, batch_rows_done_{0}, batch_rows_{0};
  std::vector<std::size_t> released_;
  std::size_t pages_waiting_ = 0;  // queued or being read
  // Writing into a file: the writer, used by one driver at a time outside
  // the lock; what it has written as of its last write; what waits.
  std::unique_ptr<ArrowFileWriter> file_;
  std::shared_ptr<FileRoom> file_room_;  // the page files' memory
  std::string path_;
  std::deque<ToWrite> to_write_;
  std::size_t rows_written_ = 0, pages_written_ = 0, bytes_written_ = 0;
  std::vector<NaCounts> na_written_;  // by column, of the rows handed to the file
  std::size_t rows_unwritten_ = 0;    // the writer's, short of a batch
  std::string write_failure_;
  bool closed_ = false;
  FileSummary summary_;
  // The writing thread, which writes what waits in to_write_.
  std::condition_variable writable_;
  bool writer_running_ = false, writer_busy_ = false, writer_stop_ = false;
  std::thread writer_;
  std::thread driver_;
};

}  // namespace veltadex
