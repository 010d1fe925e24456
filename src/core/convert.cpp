#include "core/convert.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/cell_finder.h"
#include "base/failure.h"
#include "json/run_parser.h"
#include "json/dom_cell.h"
#include "json/page_scan.h"
#include "json/reader.h"
#include "base/overload.h"

namespace veltadex {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kExactPollRows = 4096;
// Rows whose cells are found before the columns read them: the cells stay
// in the cache, and each column's reader is chosen once per block.
constexpr std::size_t kBlockRows = 128;
// Fewer runs than this per worker are read on the calling thread: starting
// threads would cost more than they save.
constexpr std::size_t kMinRunsPerWorker = 2;
// Runs in a chunk on one thread; chunks per worker with threads.
constexpr std::size_t kRunsPerChunk = 8;
constexpr std::size_t kTasksPerWorker = 8;
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Thrown on a worker to leave its task once the call is ending anyway.
struct Stopped {};

// A unit of work: consecutive runs of a page the fast parser reads, into one
// chunk, or a whole page for the exact reader.
struct Task {
  std::size_t page;
  std::size_t run, end;  // run kNone: the whole page
};

// A malformed nesting found in a cell: its reason, column and row in the page.
struct CellFailure {
  std::string reason;
  std::size_t column, row;
};

// What a task left behind: its chunk and the first malformed nesting in it.
struct TaskOutput {
  std::vector<ColumnBuffer> chunk;      // one buffer per walked column; empty when not walked
  std::optional<CellFailure> deferred;  // the first malformed nesting in its rows
};

struct PageState {
  json::PageScan scan;
  bool fast = false;
  std::size_t first_task = 0;
  // Set once a run of the page was refused: the exact reader reads it whole
  // and its runs' chunks are dropped.
  std::atomic<bool> whole{false};
  TaskOutput exact;
  std::exception_ptr error;  // the page's failure
};

// A worker's own reading state: nothing in it is shared.
struct Walker {
  explicit Walker(std::span<const std::string> names)
      : finder(names), by_slot(finder.slots(), nullptr) {}
  CellFinder finder;
  std::vector<const json::Value*> by_slot;  // the exact road's cells
  std::vector<json::DomCell> grid;          // the fast road's: a block of rows by slot
  json::RunParser parser;
  bool reserved = false, parser_ready = false;
  // Per column: where the worker's chunks keep their texts. One growing
  // arena per column and worker rather than one per chunk: its blocks are
  // large (huge pages where offered), so a call maps few fresh pages.
  std::vector<json::Arena> texts, scratch;
};

// The text storage of a buffer, or nullptr for kinds that keep no text.
json::Arena* texts_of(ColumnBuffer& buffer) {
  return std::visit(Overload{
                        [](TextBuffer& b) { return &b.texts; },
                        [](UrlBuffer& b) { return &b.texts; },
                        [](PhotoBuffer& b) { return &b.links; },
                        [](DocumentBuffer& b) { return &b.links; },
                        [](LocationBuffer& b) { return &b.texts; },
                        [](auto&) -> json::Arena* { return nullptr; },
                    },
                    buffer);
}

// Lends the worker's arenas to a chunk's buffers while it is read, and takes
// them back after: the chunk's texts stay in the worker's arenas.
class Lend {
 public:
  Lend(Walker& walker, std::vector<ColumnBuffer>& chunk) : walker_(walker), chunk_(chunk) {
    swap();
  }
  ~Lend() { swap(); }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;

 private:
  void swap() {
    for (std::size_t i = 0; i < chunk_.size(); ++i) {
      if (json::Arena* texts = texts_of(chunk_[i])) std::swap(*texts, walker_.texts[i]);
      if (auto* location = std::get_if<LocationBuffer>(&chunk_[i]))
        std::swap(location->scratch, walker_.scratch[i]);
    }
  }
  Walker& walker_;
  std::vector<ColumnBuffer>& chunk_;
};

template <class T>
void lower_to(std::atomic<T>& a, T value) {
  T now = a.load();
  while (value < now && !a.compare_exchange_weak(now, value)) {
  }
}

class Converter {
 public:
  Converter(std::span<const PageBytes> pages, std::span<const std::string> names,
            std::span<const std::string> types, std::string_view meta_url,
            const ConversionHooks& hooks, const ConversionOptions& options)
      : pages_(pages),
        names_(names),
        types_(types),
        meta_url_(meta_url),
        hooks_(hooks),
        options_(options),
        walked_(std::min(names.size(), types.size())) {}

  std::vector<Column> run() {
    // A page that is not bytes ends the pages read: it fails once the pages
    // before it are read.
    missing_ = 0;
    while (missing_ < pages_.size() && pages_[missing_]) ++missing_;
    states_ = std::make_unique<PageState[]>(missing_);
    choose_workers();

    scan_pages();
    std::vector<FieldType> fields;
    bool supported = true;
    for (const std::string& type : types_) {
      std::optional<FieldType> field = parse_field_type(type);
      if (!field && options_.unknown_as_text) field = FieldType::Unknown;
      if (!field) {
        supported = false;
        break;
      }
      fields.push_back(*field);
    }
    if (!supported) {
      // A broken page is reported before an unsupported type.
      walk_ = false;
      read_pages();
      raise_page_failures();
      throw Failure("internal error: entered unreachable code: Unsupported type");
    }
    fields_ = std::move(fields);
    context_ =
        ConversionContext{hooks_.time_zone ? &hooks_.time_zone() : &tz::utc_zone(), meta_url_};
    read_pages();
    raise_page_failures();
    return collect();
  }

 private:
  // Workers only where each gets a few runs; otherwise the calling thread
  // reads everything, as with one thread.
  void choose_workers() {
    if (options_.threads <= 1) return;
    std::size_t bytes = 0;
    for (std::size_t p = 0; p < missing_; ++p) bytes += pages_[p]->size();
    const std::size_t run_bytes = std::max<std::size_t>(options_.run_bytes, 1);
    const std::size_t runs = bytes / run_bytes + (bytes % run_bytes != 0);
    workers_ = std::min(options_.threads, runs / kMinRunsPerWorker);
    if (workers_ < 2) workers_ = 0;
  }

  // Finds every page's runs before any is read, so that each run's buffers
  // are sized once and each parser once, for the largest run of the call.
  void scan_pages() {
    run_tasks(
        missing_,
        [&](std::size_t, std::size_t p) {
          PageState& state = states_[p];
          if (!options_.exact_only) {
            const auto bytes = *pages_[p];
            state.scan = json::scan_page(bytes.data(), bytes.size(), options_.run_bytes,
                                         worker_poll_for(p));
          }
          state.fast = fast(state.scan);
        },
        /*reading=*/false);
    std::size_t total_runs = 0;
    for (std::size_t p = 0; p < missing_; ++p)
      if (states_[p].fast) total_runs += states_[p].scan.runs.size();
    for (std::size_t p = 0; p < missing_; ++p) {
      PageState& state = states_[p];
      state.first_task = tasks_.size();
      if (state.fast) {
        rows_ahead_ += state.scan.rows;
        largest_ = std::max(largest_, state.scan.largest);
      } else {
        tasks_.push_back({p, kNone, kNone});
        continue;
      }
      // A chunk takes a few runs: on one thread, few enough that its buffers
      // come from memory the allocator keeps between calls; with workers, a
      // share of the call small enough for them to finish together.
      const std::size_t runs = state.scan.runs.size();
      const std::size_t per_task =
          workers_ < 2 ? kRunsPerChunk
                       : std::max<std::size_t>(1, total_runs / (workers_ * kTasksPerWorker));
      for (std::size_t r = 0; r < runs; r += per_task)
        tasks_.push_back({p, r, std::min(runs, r + per_task)});
    }
    outputs_.resize(tasks_.size());
  }

  // A page the fast parser may read: one array whose values it reads as the
  // exact reader does.
  static bool fast(const json::PageScan& scan) {
    return scan.outline && scan.open == '[' && !scan.negative_zero;
  }

  void read_pages() {
    // The chunks of the runs are made here, on the calling thread, sized from
    // the scan: workers only fill them. Memory the process's allocator gets
    // back from a call's chunks then serves the next call's, where each
    // worker's own allocator would hand it back to the system and fault it in
    // again.
    if (walk_)
      for (std::size_t t = 0; t < tasks_.size(); ++t) {
        const Task& task = tasks_[t];
        if (task.run == kNone) continue;
        std::size_t rows = 0;
        for (std::size_t r = task.run; r < task.end; ++r)
          rows += states_[task.page].scan.runs[r].rows;
        outputs_[t].chunk = make_chunk(rows);
      }
    walkers_.clear();
    for (std::size_t w = 0; w < std::max<std::size_t>(workers_, 1); ++w) {
      walkers_.push_back(std::make_unique<Walker>(names_.first(walked_)));
      walkers_.back()->texts.resize(walked_);
      walkers_.back()->scratch.resize(walked_);
    }
    run_tasks(
        tasks_.size(),
        [&](std::size_t worker, std::size_t t) {
          const Task task = tasks_[t];
          page_now_.store(task.page, std::memory_order_relaxed);
          if (task.run == kNone)
            read_whole(*walkers_[worker], task.page);
          else
            read_runs(*walkers_[worker], task, outputs_[t]);
        },
        /*reading=*/true);
  }

  // Whether the rows of page p are to be walked into buffers: not once the
  // call is known to fail with an earlier page's malformed nesting (nor when
  // a type is unsupported). Their syntax is still read.
  bool walk(std::size_t p) const { return walk_ && p <= deferred_page_.load(); }

  void read_runs(Walker& walker, const Task& task, TaskOutput& output) {
    PageState& state = states_[task.page];
    if (state.whole.load()) return;
    if (!walker.reserved) {
      walker.reserved = true;
      walker.parser_ready = walker.parser.reserve(largest_);
    }
    const std::uint8_t* page = pages_[task.page]->data();
    const bool walking = walk(task.page);
    std::size_t row = 0;  // the page's row the run starts at
    for (std::size_t r = 0; r < task.run; ++r) row += state.scan.runs[r].rows;
    std::optional<Lend> lend;
    if (walking) lend.emplace(walker, output.chunk);
    for (std::size_t r = task.run; r < task.end; ++r) {
      if (r != task.run) run_checkpoint(task.page);
      if (state.whole.load()) return;
      const json::Run& run = state.scan.runs[r];
      std::optional<dom::element> rows;
      if (walker.parser_ready) rows = walker.parser.parse(page, run, '[');
      dom::array array;
      if (rows && walking && rows->get_array().get(array) != simdjson::SUCCESS) rows.reset();
      if (!rows) {
        // The exact reader has the last word on the whole page; one worker
        // reads it, the others drop their runs of it.
        lend.reset();
        if (!state.whole.exchange(true)) read_whole(walker, task.page);
        return;
      }
      if (walking && !output.deferred) walk_rows(walker, array, output, task.page, row);
      rows_done_.fetch_add(run.rows, std::memory_order_relaxed);
      row += run.rows;
    }
  }

  void read_whole(Walker& walker, std::size_t p) {
    PageState& state = states_[p];
    const std::span<const std::uint8_t> page = *pages_[p];
    json::RowSet rows;
    if (std::optional<json::ReadError> error =
            json::read_page_exact(page.data(), page.size(), rows, worker_poll_for(p))) {
      throw Failure("Failed to parse JSON: " + error->to_string());
    }
    if (!walk(p)) return;
    TaskOutput& output = state.exact;
    output.chunk = make_chunk(rows.rows.size());
    Lend lend(walker, output.chunk);
    std::size_t n = 0;
    for (const json::Value& row : rows.rows) {
      if (++n % kExactPollRows == 0) run_checkpoint(p);
      find_cells(walker.finder, row, walker.by_slot);
      if (!append_row(walker.by_slot, walker, output, p, n - 1)) break;
    }
    rows_done_.fetch_add(rows.rows.size(), std::memory_order_relaxed);
  }

  std::vector<ColumnBuffer> make_chunk(std::size_t rows) const {
    std::vector<ColumnBuffer> chunk;
    chunk.reserve(walked_);
    for (std::size_t i = 0; i < walked_; ++i) chunk.push_back(make_column_buffer(fields_[i], rows));
    return chunk;
  }

  // The rows' cells stay where the parser put them: a block of rows' cells
  // is found member by member, then each column's reader takes its cells of
  // the block from the document, one column at a time. The first failure in
  // row order (then column order) is kept and ends the walk.
  void walk_rows(Walker& walker, dom::array array, TaskOutput& output, std::size_t p,
                 std::size_t first_row) {
    const std::size_t slots = walker.finder.slots();
    auto it = array.begin();
    const auto end = array.end();
    for (std::size_t block_row = first_row; it != end; block_row += kBlockRows) {
      walker.grid.assign(kBlockRows * slots, json::DomCell());
      std::size_t rows = 0;
      for (; rows < kBlockRows && it != end; ++rows, ++it) {
        json::DomCell* cells = walker.grid.data() + rows * slots;
        walker.finder.begin_row();
        dom::object object;
        if ((*it).get_object().get(object) != simdjson::SUCCESS) continue;
        for (auto member = object.begin(); member != object.end(); ++member) {
          const int slot = walker.finder.member(member.key());
          if (slot >= 0) cells[slot] = json::DomCell(member.value());
        }
      }
      std::size_t failed = rows, column = 0;
      std::string failure;
      for (std::size_t i = 0; i < walked_; ++i) {
        std::string f;
        // Rows from the first failure on need no reading: the call fails.
        const std::size_t at =
            append_cells(output.chunk[i], walker.grid.data() + walker.finder.slot_of_column(i),
                         slots, failed, context_, f);
        if (at < failed) failed = at, failure = std::move(f), column = i;
      }
      if (failed < rows) {
        // Malformed nesting in a cell fails the call only once every page
        // has been read: a broken page anywhere is reported first.
        output.deferred = CellFailure{std::move(failure), column, block_row + failed};
        lower_to(deferred_page_, p);
        return;
      }
    }
  }

  // False once the row failed: the output's later rows are not walked.
  template <class Cells>
  bool append_row(const Cells& by_slot, Walker& walker, TaskOutput& output, std::size_t p,
                  std::size_t row) {
    for (std::size_t i = 0; i < walked_; ++i) {
      try {
        append_cell(output.chunk[i], by_slot[walker.finder.slot_of_column(i)], context_);
      } catch (const Failure& f) {
        // Malformed nesting in a cell fails the call only once every page
        // has been read: a broken page anywhere is reported first.
        output.deferred = CellFailure{f.what(), i, row};
        lower_to(deferred_page_, p);
        return false;
      }
    }
    return true;
  }

  // Whether task t is still worth reading: not after a page that failed.
  bool wanted(std::size_t page) const { return !stop_.load() && page <= failed_page_.load(); }

  // The poll a scan or an exact reading of page p runs: the host's on the
  // calling thread, the stop flag on a worker.
  Poll worker_poll_for(std::size_t p) {
    if (on_caller_) return hooks_.poll;
    return [this, p] {
      if (!wanted(p)) throw Stopped();
    };
  }

  // Between runs and every few thousand rows of the exact reader: the
  // host's poll on the calling thread, the stop flag on a worker.
  void run_checkpoint(std::size_t p) {
    if (on_caller_)
      checkpoint();
    else if (!wanted(p))
      throw Stopped();
  }

  Progress progress() const {
    const std::size_t done = rows_done_.load(std::memory_order_relaxed);
    return Progress{page_now_.load(std::memory_order_relaxed), pages_.size(), done,
                    std::max(done, rows_ahead_), false};
  }

  // Where a stop request is looked for, and progress told: the calling
  // thread only.
  void checkpoint() {
    poll(hooks_.poll);
    if (hooks_.progress && reading_) hooks_.progress(progress());
  }

  void record_failure(std::size_t page, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(failures_);
    if (!states_[page].error) states_[page].error = error;
    lower_to(failed_page_, page);
  }

  // Runs body(worker, task) for every task, in order on the calling thread
  // without workers; with them, tasks are taken in order by the workers while
  // the calling thread polls and tells the progress. A task's failure is kept
  // with its page; later pages are then left unread.
  template <class Body>
  void run_tasks(std::size_t count, Body body, bool reading) {
    reading_ = reading;
    auto task = [&](std::size_t worker, std::size_t t) {
      const std::size_t page = reading ? tasks_[t].page : t;
      try {
        body(worker, t);
      } catch (const Stopped&) {
      } catch (const Interrupted&) {
        throw;
      } catch (...) {
        record_failure(page, std::current_exception());
      }
    };
    auto page_of = [&](std::size_t t) { return reading ? tasks_[t].page : t; };
    auto here = [&] {
      on_caller_ = true;
      for (std::size_t t = 0; t < count && wanted(page_of(t)); ++t) {
        page_now_.store(page_of(t), std::memory_order_relaxed);
        if (reading) checkpoint();
        task(0, t);
      }
    };
    const std::size_t workers = std::min(workers_, count);
    if (workers < 2) return here();

    on_caller_ = false;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    auto work = [&](std::size_t worker) {
      for (;;) {
        const std::size_t t = next.fetch_add(1);
        if (t >= count || !wanted(page_of(t))) break;
        task(worker, t);
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (--running == 0) finished.notify_one();
    };
    std::vector<std::thread> threads;
    // Workers still running when this frame is left by an exception (an
    // interrupt) are stopped and joined on the way out.
    struct Joiner {
      std::vector<std::thread>& threads;
      std::atomic<bool>& stop;
      ~Joiner() {
        if (threads.empty()) return;
        stop.store(true);
        for (std::thread& t : threads) t.join();
      }
    } joiner{threads, stop_};
    for (std::size_t w = 0; w < workers; ++w) {
      std::lock_guard<std::mutex> lock(mutex);
      try {
        threads.emplace_back(work, w);
        ++running;
      } catch (const std::system_error&) {
        break;  // as many as the system gives
      }
    }
    if (threads.empty()) return here();
    std::unique_lock<std::mutex> lock(mutex);
    while (running != 0) {
      if (finished.wait_for(lock, kWaitSlice, [&] { return running == 0; })) break;
      lock.unlock();
      checkpoint();
      lock.lock();
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }

  // The failure a reading in page order meets first, then the element that
  // is not bytes.
  void raise_page_failures() {
    for (std::size_t p = 0; p < missing_; ++p)
      if (states_[p].error) try {
          std::rethrow_exception(states_[p].error);
        } catch (Failure& failure) {
          failure.page = p;
          throw;
        }
    if (missing_ < pages_.size()) {
      Failure failure("a required value was absent: element " + std::to_string(missing_ + 1) +
                      " of raw_json is not a raw vector");
      failure.page = missing_;
      throw failure;
    }
  }

  std::vector<Column> collect() {
    // The outputs of each page in order: its tasks', or the exact reader's.
    std::vector<TaskOutput*> order;
    std::vector<std::size_t> page_of;
    for (std::size_t p = 0; p < missing_; ++p) {
      PageState& state = states_[p];
      if (!state.fast || state.whole.load()) {
        order.push_back(&state.exact);
        page_of.push_back(p);
        continue;
      }
      const std::size_t end = p + 1 < missing_ ? states_[p + 1].first_task : tasks_.size();
      for (std::size_t t = state.first_task; t < end; ++t) {
        order.push_back(&outputs_[t]);
        page_of.push_back(p);
      }
    }
    for (std::size_t k = 0; k < order.size(); ++k)
      if (const auto& deferred = order[k]->deferred) {
        Failure failure(deferred->reason);
        failure.page = page_of[k];
        failure.column = deferred->column;
        failure.row = deferred->row;
        throw failure;
      }
    std::vector<Column> columns(types_.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i < walked_)
        for (TaskOutput* output : order)
          if (!output->chunk.empty() && row_count(output->chunk[i]) != 0)
            columns[i].chunks.push_back(std::move(output->chunk[i]));
      if (columns[i].chunks.empty()) columns[i].chunks.push_back(make_column_buffer(fields_[i], 0));
      if (i < walked_ && texts_of(columns[i].chunks.front()))
        for (const auto& walker : walkers_)
          columns[i].storage.push_back(std::move(walker->texts[i]));
    }
    return columns;
  }

  std::span<const PageBytes> pages_;
  std::span<const std::string> names_, types_;
  std::string_view meta_url_;
  const ConversionHooks& hooks_;
  const ConversionOptions& options_;
  std::size_t walked_;
  std::vector<FieldType> fields_;
  ConversionContext context_{nullptr, {}};
  bool walk_ = true;

  std::size_t missing_ = 0;  // the first element that is not bytes, or the page count
  std::size_t workers_ = 0;  // 0: everything on the calling thread
  std::unique_ptr<PageState[]> states_;
  std::vector<Task> tasks_;
  std::vector<TaskOutput> outputs_;  // by task
  std::vector<std::unique_ptr<Walker>> walkers_;
  std::size_t rows_ahead_ = 0;
  std::size_t largest_ = 0;
  bool reading_ = false;
  bool on_caller_ = true;  // the tasks run on the calling thread, not on workers

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> failed_page_{kNone};
  std::atomic<std::size_t> deferred_page_{kNone};
  std::atomic<std::size_t> rows_done_{0};
  std::atomic<std::size_t> page_now_{0};
  std::mutex failures_;
};

}  // namespace

std::vector<Column> convert_pages(std::span<const PageBytes> pages,
                                  std::span<const std::string> names,
                                  std::span<const std::string> types, std::string_view meta_url,
                                  const ConversionHooks& hooks, const ConversionOptions& options) {
  return Converter(pages, names, types, meta_url, hooks, options).run();
}

}  // namespace veltadex
