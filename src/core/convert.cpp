#include "core/convert.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "base/failure.h"
#include "core/cell_finder.h"
#include "core/task_pool.h"
#include "json/dom_cell.h"
#include "json/page_scan.h"
#include "json/reader.h"
#include "json/run_parser.h"
#include "json/warm_pool.h"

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
// Near the end of a call with workers, a task takes at most this share of
// each worker's part of the runs left.
constexpr std::size_t kTailShares = 2;
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

std::atomic<int> held_calls{0};  // hold_last_page_for_tests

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
  // Its rows once told: the hook may have emptied some of its sequences.
  std::size_t told_rows = 0;
};

// The rows of a task's chunk in a column, every walked column having as
// many: those told, or those the buffer holds (not yet moved out).
std::size_t rows_of(const TaskOutput& output, std::size_t column) {
  if (output.told_rows != 0) return output.told_rows;
  return output.chunk.empty() ? 0 : row_count(output.chunk[column]);
}

// A page's scan and where its tasks start: the plan's, written once by the
// thread that scans the page, before any row is read. Then its reading
// state, shared while rows are read.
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

// A worker's own reading state: nothing in it is shared. Its parser comes
// from the warm pool and goes back to it, buffers mapped for the next call.
struct Walker {
  explicit Walker(std::span<const std::string> names)
      : finder(names),
        filter(names),
        by_slot(finder.slots(), nullptr),
        parser(warm::take_parser()) {}
  ~Walker() { warm::give_parser(std::move(parser)); }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  CellFinder finder;
  NameFilter filter;                        // the fast road's members no column reads pass by
  std::vector<const json::Value*> by_slot;  // the exact road's cells
  std::vector<json::DomCell> grid;          // the fast road's: a block of rows by slot
  std::unique_ptr<json::RunParser> parser;
  bool reserved = false, parser_ready = false;
  // Per column: where the worker's chunks keep their texts. One growing
  // arena per column and worker rather than one per chunk: its blocks are
  // large (huge pages where offered), so a call maps few fresh pages.
  std::vector<json::Arena> texts, scratch;
};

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
      if (json::Arena* scratch = scratch_of(chunk_[i])) std::swap(*scratch, walker_.scratch[i]);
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

// What a call reads and how: the inputs, then what the calling thread
// decides from them between the phases (the workers, the tasks from the
// scan, the columns' types). Workers only read it.
struct Plan {
  Plan(std::span<const PageBytes> pages, std::span<const std::string> names,
       std::span<const std::string> types, std::string_view meta_url, const ConversionHooks& hooks,
       const ConversionOptions& options)
      : pages(pages),
        names(names),
        types(types),
        meta_url(meta_url),
        hooks(hooks),
        options(options),
        walked(std::min(names.size(), types.size())) {}
  std::span<const PageBytes> pages;
  std::span<const std::string> names, types;
  std::string_view meta_url;
  const ConversionHooks& hooks;
  const ConversionOptions& options;
  std::size_t walked;       // the columns that receive rows
  std::size_t missing = 0;  // the first element that is not bytes, or the page count
  std::size_t workers = 0;  // 0: everything on the calling thread
  std::vector<Task> tasks;
  std::size_t rows_ahead = 0;  // rows of the pages the scan counted
  std::size_t largest = 0;     // bytes of the largest run
  std::vector<FieldType> fields;
  ConversionContext context{nullptr, {}};
  bool walk = true;  // false: rows are read for their syntax only
};

// Set by the calling thread alone, never while workers of a phase run.
struct CallerState {
  bool reading = false;   // the phase reads rows (not the scan): progress is told
  bool on_caller = true;  // the tasks run on the calling thread, not on workers
};

// What the calling thread and the workers share while a phase runs.
struct SharedState {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> failed_page{kNone};    // the first page that failed
  std::atomic<std::size_t> deferred_page{kNone};  // the first with malformed nesting
  std::atomic<std::size_t> rows_done{0};
  std::atomic<std::size_t> page_now{0};
  std::mutex failures;  // guards the pages' errors
};

class Converter {
 public:
  Converter(std::span<const PageBytes> pages, std::span<const std::string> names,
            std::span<const std::string> types, std::string_view meta_url,
            const ConversionHooks& hooks, const ConversionOptions& options)
      : plan_(pages, names, types, meta_url, hooks, options) {}

  std::vector<Column> run() {
    // A page that is not bytes ends the pages read: it fails once the pages
    // before it are read.
    plan_.missing = 0;
    while (plan_.missing < plan_.pages.size() && plan_.pages[plan_.missing]) ++plan_.missing;
    states_ = std::make_unique<PageState[]>(plan_.missing);
    choose_workers();

    scan_pages();
    std::vector<FieldType> fields;
    bool supported = true;
    for (const std::string& type : plan_.types) {
      std::optional<FieldType> field = parse_field_type(type);
      if (!field && plan_.options.unknown_as_text) field = FieldType::Unknown;
      if (!field) {
        supported = false;
        break;
      }
      fields.push_back(*field);
    }
    if (!supported) {
      // A broken page is reported before an unsupported type.
      plan_.walk = false;
      read_pages();
      raise_page_failures();
      throw Failure("internal error: entered unreachable code: Unsupported type");
    }
    plan_.fields = std::move(fields);
    plan_.context = ConversionContext{
        plan_.hooks.time_zone ? &plan_.hooks.time_zone() : &tz::utc_zone(), plan_.meta_url};
    plan_telling();
    read_pages();
    raise_page_failures();
    return collect();
  }

 private:
  // Workers only where each gets a few runs; otherwise the calling thread
  // reads everything, as with one thread.
  void choose_workers() {
    if (!plan_.hooks.threads && plan_.options.threads <= 1) return;
    std::size_t bytes = 0;
    for (std::size_t p = 0; p < plan_.missing; ++p) bytes += plan_.pages[p]->size();
    const std::size_t run_bytes = std::max<std::size_t>(plan_.options.run_bytes, 1);
    const std::size_t runs = bytes / run_bytes + (bytes % run_bytes != 0);
    if (runs / kMinRunsPerWorker < 2) return;
    const std::size_t threads = plan_.hooks.threads ? plan_.hooks.threads() : plan_.options.threads;
    plan_.workers = std::min(threads, runs / kMinRunsPerWorker);
    if (plan_.workers < 2) plan_.workers = 0;
  }

  // Finds every page's runs before any is read, so that each run's buffers
  // are sized once and each parser once, for the largest run of the call.
  void scan_pages() {
    run_tasks(
        plan_.missing,
        [&](std::size_t, std::size_t p) {
          PageState& state = states_[p];
          if (!plan_.options.exact_only) {
            const auto bytes = *plan_.pages[p];
            state.scan = json::scan_page(bytes.data(), bytes.size(), plan_.options.run_bytes,
                                         worker_poll_for(p));
          }
          state.fast = fast(state.scan);
        },
        /*reading=*/false);
    std::size_t total_runs = 0;
    for (std::size_t p = 0; p < plan_.missing; ++p)
      if (states_[p].fast) total_runs += states_[p].scan.runs.size();
    std::size_t runs_left = total_runs;
    for (std::size_t p = 0; p < plan_.missing; ++p) {
      PageState& state = states_[p];
      state.first_task = plan_.tasks.size();
      if (state.fast) {
        plan_.rows_ahead += state.scan.rows;
        plan_.largest = std::max(plan_.largest, state.scan.largest);
      } else {
        plan_.tasks.push_back({p, kNone, kNone});
        continue;
      }
      // A chunk takes a few runs: on one thread, few enough that its buffers
      // come from memory the allocator keeps between calls; with workers, a
      // share of the call, and in the call's last part a share of what is
      // left, so that the last tasks are short and the threads finish
      // together.
      const std::size_t runs = state.scan.runs.size();
      const std::size_t per_task =
          plan_.workers < 2
              ? kRunsPerChunk
              : std::max<std::size_t>(1, total_runs / (plan_.workers * kTasksPerWorker));
      for (std::size_t r = 0; r < runs;) {
        std::size_t take = per_task;
        if (plan_.workers >= 2)
          take = std::clamp<std::size_t>(runs_left / (plan_.workers * kTailShares), 1, per_task);
        const std::size_t end = std::min(runs, r + take);
        plan_.tasks.push_back({p, r, end});
        runs_left -= end - r;
        r = end;
      }
    }
    outputs_.resize(plan_.tasks.size());
    done_ = std::make_unique<std::atomic<bool>[]>(plan_.tasks.size());
  }

  // Whether the chunks are told to the calling thread as they are read:
  // with workers, and where the scan counted every row, so that each
  // chunk's place in the call is known before it is read.
  void plan_telling() {
    bool telling = plan_.hooks.chunk_read && plan_.walk && plan_.walked != 0 &&
                   std::min(plan_.workers, plan_.tasks.size()) >= 2;
    for (std::size_t p = 0; telling && p < plan_.missing; ++p) telling = states_[p].fast;
    telling_.store(telling);
    if (!telling) return;
    int held = held_calls.load();
    while (held > 0 && !held_calls.compare_exchange_weak(held, held - 1)) {
    }
    hold_last_ = held > 0;
    first_row_.resize(plan_.tasks.size());
    std::size_t row = 0;
    for (std::size_t t = 0; t < plan_.tasks.size(); ++t) {
      const Task& task = plan_.tasks[t];
      first_row_[t] = row;
      for (std::size_t r = task.run; r < task.end; ++r) row += states_[task.page].scan.runs[r].rows;
    }
  }

  // Tells the chunks read since the last turn, in row order, up to the
  // first one still being read. Stops for good once the call is known to
  // fail or a page is read again whole.
  void tell_read_chunks() {
    while (telling_.load() && told_.load() < plan_.tasks.size()) {
      const std::size_t t = told_.load();
      if (shared_.failed_page.load() != kNone || shared_.deferred_page.load() != kNone ||
          shared_.stop.load())
        return telling_.store(false);
      if (!done_[t].load(std::memory_order_acquire)) return;
      TaskOutput& output = outputs_[t];
      if (states_[plan_.tasks[t].page].whole.load() || output.deferred)
        return telling_.store(false);
      told_.store(t + 1);
      if (const std::size_t rows = row_count(output.chunk.front()); rows != 0) {
        output.told_rows = rows;
        plan_.hooks.chunk_read(ReadChunk{t, first_row_[t], plan_.rows_ahead, output.chunk});
      }
    }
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
    if (plan_.walk)
      for (std::size_t t = 0; t < plan_.tasks.size(); ++t) {
        const Task& task = plan_.tasks[t];
        if (task.run == kNone) continue;
        std::size_t rows = 0;
        for (std::size_t r = task.run; r < task.end; ++r)
          rows += states_[task.page].scan.runs[r].rows;
        outputs_[t].chunk = make_chunk(rows);
      }
    walkers_.clear();
    for (std::size_t w = 0; w < std::max<std::size_t>(plan_.workers, 1); ++w) {
      walkers_.push_back(std::make_unique<Walker>(plan_.names.first(plan_.walked)));
      walkers_.back()->texts.resize(plan_.walked);
      walkers_.back()->scratch.resize(plan_.walked);
    }
    run_tasks(
        plan_.tasks.size(),
        [&](std::size_t worker, std::size_t t) {
          const Task task = plan_.tasks[t];
          if (hold_last_ && !caller_.on_caller) hold_for_tests(task.page);
          shared_.page_now.store(task.page, std::memory_order_relaxed);
          if (task.run == kNone)
            read_whole(*walkers_[worker], task.page);
          else
            read_runs(*walkers_[worker], task, outputs_[t]);
          done_[t].store(true, std::memory_order_release);
        },
        /*reading=*/true);
    // What the workers read last, or all of it when no worker could start.
    tell_read_chunks();
  }

  void hold_for_tests(std::size_t page) {
    if (page + 1 != plan_.missing) return;
    const std::size_t before = states_[page].first_task;
    while (telling_.load() && told_.load() < before) {
      if (!wanted(page)) throw Stopped();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Whether the rows of page p are to be walked into buffers: not once the
  // call is known to fail with an earlier page's malformed nesting (nor when
  // a type is unsupported). Their syntax is still read.
  bool walk(std::size_t p) const { return plan_.walk && p <= shared_.deferred_page.load(); }

  void read_runs(Walker& walker, const Task& task, TaskOutput& output) {
    PageState& state = states_[task.page];
    if (state.whole.load()) return;
    if (!walker.reserved) {
      walker.reserved = true;
      walker.parser_ready = walker.parser->reserve(plan_.largest);
    }
    const std::uint8_t* page = plan_.pages[task.page]->data();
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
      if (walker.parser_ready) rows = walker.parser->parse(page, run, '[');
      dom::array array;
      if (rows && walking && rows->get_array().get(array) != simdjson::SUCCESS) rows.reset();
      if (!rows) {
        // The exact reader has the last word on the whole page; one worker
        // reads it, the others drop their runs of it.
        lend.reset();
        if (!state.whole.exchange(true)) read_whole(walker, task.page);
        return;
      }
      // No column to fill: the parse alone checked the rows.
      if (walking && plan_.walked != 0 && !output.deferred)
        walk_rows(walker, array, output, task.page, row);
      shared_.rows_done.fetch_add(run.rows, std::memory_order_relaxed);
      row += run.rows;
    }
  }

  void read_whole(Walker& walker, std::size_t p) {
    PageState& state = states_[p];
    const std::span<const std::uint8_t> page = *plan_.pages[p];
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
    shared_.rows_done.fetch_add(rows.rows.size(), std::memory_order_relaxed);
  }

  std::vector<ColumnBuffer> make_chunk(std::size_t rows) const {
    std::vector<ColumnBuffer> chunk;
    chunk.reserve(plan_.walked);
    for (std::size_t i = 0; i < plan_.walked; ++i)
      chunk.push_back(make_column_buffer(plan_.fields[i], rows));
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
      std::size_t rows = 0;
      for (; rows < kBlockRows && it != end; ++rows, ++it) {
        // The grid grows with the rows a block holds: a run of a few rows
        // clears a few rows of cells.
        if (walker.grid.size() < (rows + 1) * slots) walker.grid.resize((rows + 1) * slots);
        json::DomCell* cells = walker.grid.data() + rows * slots;
        std::fill_n(cells, slots, json::DomCell());
        walker.finder.begin_row();
        dom::object object;
        if ((*it).get_object().get(object) != simdjson::SUCCESS) continue;
        // The object's end is found once: each end() is a step over its tape.
        for (auto member = object.begin(), last = object.end(); member != last; ++member) {
          const std::string_view name = member.key();
          if (!walker.filter.may_be_column(name)) continue;
          const int slot = walker.finder.member(name);
          if (slot >= 0) cells[slot] = json::DomCell(member.value());
        }
      }
      std::size_t failed = rows, column = 0;
      std::string failure;
      for (std::size_t i = 0; i < plan_.walked; ++i) {
        std::string f;
        // Rows from the first failure on need no reading: the call fails.
        const std::size_t at =
            append_cells(output.chunk[i], walker.grid.data() + walker.finder.slot_of_column(i),
                         slots, failed, plan_.context, f);
        if (at < failed) failed = at, failure = std::move(f), column = i;
      }
      if (failed < rows) {
        // Malformed nesting in a cell fails the call only once every page
        // has been read: a broken page anywhere is reported first.
        output.deferred = CellFailure{std::move(failure), column, block_row + failed};
        lower_to(shared_.deferred_page, p);
        return;
      }
    }
  }

  // False once the row failed: the output's later rows are not walked.
  template <class Cells>
  bool append_row(const Cells& by_slot, Walker& walker, TaskOutput& output, std::size_t p,
                  std::size_t row) {
    for (std::size_t i = 0; i < plan_.walked; ++i) {
      try {
        append_cell(output.chunk[i], by_slot[walker.finder.slot_of_column(i)], plan_.context);
      } catch (const Failure& f) {
        // Malformed nesting in a cell fails the call only once every page
        // has been read: a broken page anywhere is reported first.
        output.deferred = CellFailure{f.what(), i, row};
        lower_to(shared_.deferred_page, p);
        return false;
      }
    }
    return true;
  }

  // Whether task t is still worth reading: not after a page that failed.
  bool wanted(std::size_t page) const {
    return !shared_.stop.load() && page <= shared_.failed_page.load();
  }

  // The poll a scan or an exact reading of page p runs: the host's on the
  // calling thread, the stop flag on a worker.
  Poll worker_poll_for(std::size_t p) {
    if (caller_.on_caller) return plan_.hooks.poll;
    if (on_calling_thread())
      return [this, p] {
        poll(plan_.hooks.poll);
        if (!wanted(p)) throw Stopped();
      };
    return [this, p] {
      if (!wanted(p)) throw Stopped();
    };
  }

  // Beside workers, the calling thread reads tasks too (TaskHooks::caller_takes):
  // there it still polls the host.
  bool on_calling_thread() const { return std::this_thread::get_id() == calling_thread_; }

  // Between runs and every few thousand rows of the exact reader: the
  // host's poll on the calling thread, the stop flag on a worker.
  void run_checkpoint(std::size_t p) {
    if (caller_.on_caller) return checkpoint();
    if (on_calling_thread()) checkpoint();
    if (!wanted(p)) throw Stopped();
  }

  Progress progress() const {
    const std::size_t done = shared_.rows_done.load(std::memory_order_relaxed);
    return Progress{shared_.page_now.load(std::memory_order_relaxed), plan_.pages.size(), done,
                    std::max(done, plan_.rows_ahead), false};
  }

  // Where a stop request is looked for, and progress told: the calling
  // thread only.
  void checkpoint() {
    poll(plan_.hooks.poll);
    if (plan_.hooks.progress && caller_.reading) plan_.hooks.progress(progress());
  }

  void record_failure(std::size_t page, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(shared_.failures);
    if (!states_[page].error) states_[page].error = error;
    lower_to(shared_.failed_page, page);
  }

  // Runs body(worker, task) for every task (task_pool.h): with workers, the
  // calling thread polls and tells the progress while they read. A task's
  // failure is kept with its page; later pages are then left unread.
  template <class Body>
  void run_tasks(std::size_t count, Body body, bool reading) {
    caller_.reading = reading;
    auto page_of = [&](std::size_t t) { return reading ? plan_.tasks[t].page : t; };
    TaskHooks task_hooks;
    task_hooks.wanted = [&](std::size_t t) { return wanted(page_of(t)); };
    task_hooks.run = [&](std::size_t worker, std::size_t t) {
      try {
        body(worker, t);
      } catch (const Stopped&) {
      } catch (const Interrupted&) {
        throw;
      } catch (...) {
        record_failure(page_of(t), std::current_exception());
      }
    };
    task_hooks.before = [&](std::size_t t) {
      // Only without workers: the tasks run here, polling the host.
      caller_.on_caller = true;
      shared_.page_now.store(page_of(t), std::memory_order_relaxed);
      if (reading) checkpoint();
    };
    task_hooks.wait = [&] {
      checkpoint();
      if (reading) tell_read_chunks();
    };
    // A worker held for a test waits for the calling thread's telling,
    // which must not be held up by a task of its own.
    task_hooks.caller_takes = !hold_last_;
    // Set before any worker starts: they read it, never write it.
    caller_.on_caller = std::min(plan_.workers, count) < 2;
    veltadex::run_tasks(count, plan_.workers, task_hooks, shared_.stop, kWaitSlice);
  }

  // The failure a reading in page order meets first, then the element that
  // is not bytes.
  void raise_page_failures() {
    for (std::size_t p = 0; p < plan_.missing; ++p)
      if (states_[p].error) try {
          std::rethrow_exception(states_[p].error);
        } catch (Failure& failure) {
          failure.page = p;
          throw;
        }
    if (plan_.missing < plan_.pages.size()) {
      Failure failure("a required value was absent: element " + std::to_string(plan_.missing + 1) +
                      " of raw_json is not a raw vector");
      failure.page = plan_.missing;
      throw failure;
    }
  }

  std::vector<Column> collect() {
    // The pieces of each page in order: its runs', or the exact reader's.
    std::vector<TaskOutput*> order;
    std::vector<std::size_t> page_of;
    for (std::size_t p = 0; p < plan_.missing; ++p) {
      PageState& state = states_[p];
      if (!state.fast || state.whole.load()) {
        order.push_back(&state.exact);
        page_of.push_back(p);
        continue;
      }
      const std::size_t end =
          p + 1 < plan_.missing ? states_[p + 1].first_task : plan_.tasks.size();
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
    if (plan_.hooks.chunks_kept) {
      // The chunks every walked column gets, the ones with rows.
      std::vector<std::size_t> ids;
      for (std::size_t k = 0; k < order.size() && plan_.walked != 0; ++k)
        if (rows_of(*order[k], 0) != 0)
          ids.push_back(order[k] == &states_[page_of[k]].exact
                            ? ConversionHooks::kNotTold
                            : static_cast<std::size_t>(order[k] - outputs_.data()));
      plan_.hooks.chunks_kept(ids);
    }
    std::vector<Column> columns(plan_.types.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i < plan_.walked)
        for (TaskOutput* output : order)
          if (rows_of(*output, i) != 0) columns[i].chunks.push_back(std::move(output->chunk[i]));
      if (columns[i].chunks.empty())
        columns[i].chunks.push_back(make_column_buffer(plan_.fields[i], 0));
      if (i < plan_.walked && keeps_texts(plan_.fields[i]))
        for (const auto& walker : walkers_) {
          // The result keeps these arenas: only the pages their texts fill.
          walker->texts[i].release_slack();
          columns[i].storage.push_back(std::move(walker->texts[i]));
        }
    }
    return columns;
  }

  Plan plan_;
  CallerState caller_;
  const std::thread::id calling_thread_ = std::this_thread::get_id();
  SharedState shared_;
  // Each page's scan (the plan's, written once per page before reading)
  // and its reading state (shared).
  std::unique_ptr<PageState[]> states_;
  // Per task: written by the one thread that runs the task, read after the
  // join.
  std::vector<TaskOutput> outputs_;
  // Per worker (0 on the calling thread): never shared.
  std::vector<std::unique_ptr<Walker>> walkers_;
  // Per task: set by the thread that read it once its chunk is complete.
  std::unique_ptr<std::atomic<bool>[]> done_;
  // The calling thread's: whether chunks are told as they are read, each
  // task's first row in the call, and the next task to tell.
  // Atomic only for the test hold, which reads them on a worker.
  std::atomic<bool> telling_{false};
  std::vector<std::size_t> first_row_;
  std::atomic<std::size_t> told_{0};
  bool hold_last_ = false;
};

}  // namespace

std::vector<Column> convert_pages(std::span<const PageBytes> pages,
                                  std::span<const std::string> names,
                                  std::span<const std::string> types, std::string_view meta_url,
                                  const ConversionHooks& hooks, const ConversionOptions& options) {
  return Converter(pages, names, types, meta_url, hooks, options).run();
}

void hold_last_page_for_tests(int calls) { held_calls.store(calls); }

}  // namespace veltadex
