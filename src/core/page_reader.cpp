#include "core/page_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "base/huge_pages.h"

namespace veltadex {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// An add waits while this many pages, or bytes of pages, wait to be read:
// the pages in flight stay few, whatever the dataset's size.
constexpr std::size_t kMaxPagesWaiting = 16;
constexpr std::size_t kMaxBytesWaiting = std::size_t{128} << 20;
// Page files, and the pages of a reader that writes into a file, are read
// in batches of at most this many pages and bytes (at least one page), so
// that a long queue of them never sits in memory at once.
constexpr std::size_t kBatchPages = 64;
constexpr std::size_t kBatchBytes = std::size_t{64} << 20;

std::string system_reason(int code) {
  return std::error_code(code != 0 ? code : EIO, std::generic_category()).message();
}

// A page file's bytes, or why they could not be read.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0, capacity = 0;
  std::string failure;
};

// Reads the file into `out`'s room, grown where it is too small: room used
// before is memory the process has touched already, which reads far faster
// than fresh pages.
void read_page_file(const std::string& path, FileBytes& out) {
  out.size = 0;
  out.failure.clear();
  auto failed = [&](int code) {
    out.failure = "cannot read the page file '" + path + "': " + system_reason(code);
  };
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return failed(errno);
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  // Room for the size the file has now, and a byte to see its end; a file
  // that grows meanwhile reads on in larger steps.
  std::error_code ignored;
  const auto size = std::filesystem::file_size(path, ignored);
  std::size_t wanted = (ignored ? 0 : static_cast<std::size_t>(size)) + 1;
  for (;;) {
    if (out.capacity < wanted) {
      // A little more than needed, so that the next page fits too.
      const std::size_t capacity = wanted + wanted / 8;
      std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[capacity]);
      advise_huge_pages(room.get(), capacity);
      if (out.size) std::copy(out.data.get(), out.data.get() + out.size, room.get());
      out.data = std::move(room);
      out.capacity = capacity;
    }
    errno = 0;
    out.size += std::fread(out.data.get() + out.size, 1, out.capacity - out.size, file);
    if (out.size < out.capacity) {
      if (std::ferror(file)) return failed(errno);
      return;
    }
    wanted = 2 * out.capacity;
  }
}

std::atomic<int> failing_thread_starts{0};

// Takes one of the failures a test asked for, if any is left.
bool take_one(std::atomic<int>& count) {
  int n = count.load();
  while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

// The parts of a column, held as one by whoever reads them.
using Parts = std::vector<std::shared_ptr<Column>>;

std::string page_name(std::size_t page) { return "page " + std::to_string(page + 1); }

}  // namespace

// Room for page files, kept from batch to batch; a few batches' worth.
class FileRoom {
 public:
  FileBytes take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    FileBytes out = std::move(spare_.back());
    spare_.pop_back();
    return out;
  }
  void give(std::vector<FileBytes>& used) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FileBytes& f : used)
      if (f.capacity != 0 && spare_.size() < kBatchPages) try {
          spare_.push_back(std::move(f));
        } catch (const std::bad_alloc&) {
        }
    used.clear();
    // Largest last, taken first.
    std::sort(spare_.begin(), spare_.end(),
              [](const FileBytes& a, const FileBytes& b) { return a.capacity < b.capacity; });
    std::size_t total = 0;
    for (const FileBytes& f : spare_) total += f.capacity;
    while (!spare_.empty() && total > kBatchBytes + kBatchBytes / 4) {
      total -= spare_.front().capacity;
      spare_.erase(spare_.begin());
    }
  }

 private:
  std::mutex mutex_;
  std::vector<FileBytes> spare_;
};

void PageReader::fail_next_thread_starts(int count) { failing_thread_starts.store(count); }

PageReader::PageReader(std::vector<std::string> names, std::vector<std::string> types,
                       std::string meta_url, const tz::TimeZone& zone, std::string zone_name,
                       bool unknown_as_text)
    : names_(std::move(names)),
      types_(std::move(types)),
      meta_url_(std::move(meta_url)),
      zone_(zone),
      zone_name_(std::move(zone_name)),
      unknown_as_text_(unknown_as_text),
      file_room_(std::make_shared<FileRoom>()) {
  for (const std::string& type : types_) {
    std::optional<FieldType> field = parse_field_type(type);
    if (!field && unknown_as_text_) field = FieldType::Unknown;
    if (!field) throw Failure("internal error: entered unreachable code: Unsupported type");
    fields_.push_back(*field);
  }
}

PageReader::~PageReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = writer_stop_ = true;
  }
  writable_.notify_all();
  if (driver_.joinable()) driver_.join();
  if (writer_.joinable()) writer_.join();
}

std::size_t PageReader::queue(PageBytes bytes, std::string label, std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  check_open();
  const std::size_t number = pages_.size();
  pages_.emplace_back();
  PageRecord& page = pages_.back();
  page.label = std::move(label);
  if (!bytes) {
    page.state = State::kFailed;
    page.reason = std::move(reason);
    page.column = page.row = Failure::kUnknown;
    return number;
  }
  try {
    queue_.push_back({number, bytes, {}, bytes->size()});
  } catch (...) {
    pages_.pop_back();
    throw;
  }
  page.bytes = bytes->size();
  bytes_waiting_ += page.bytes;
  ++pages_waiting_;
  return number;
}

std::size_t PageReader::queue_file(std::string path, std::size_t size, std::string label) {
  std::lock_guard<std::mutex> lock(mutex_);
  check_open();
  const std::size_t number = pages_.size();
  pages_.emplace_back();
  try {
    queue_.push_back({number, std::nullopt, std::move(path), size});
  } catch (...) {
    pages_.pop_back();
    throw;
  }
  PageRecord& page = pages_.back();
  page.label = std::move(label);
  page.bytes = size;
  bytes_waiting_ += size;
  ++pages_waiting_;
  return number;
}

void PageReader::check_open() const {
  if (closed_)
    throw UsageError("this reader was closed by close(): its file '" + path_ +
                     "' is complete and takes no more pages; make a new reader for more");
}

void PageReader::write_into(std::string path, std::size_t batch_rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pages_.empty() || file_) throw UsageError("a reader writes into a file from its start only");
  std::vector<SharedChunks> kinds;
  for (std::size_t i = 0; i < fields_.size(); ++i) kinds.push_back(share_chunks(empty_column(i)));
  na_written_.assign(fields_.size(), NaCounts{});
  file_ = std::make_unique<ArrowFileWriter>(path, names_, std::move(kinds), zone_name_, batch_rows);
  path_ = std::move(path);
  // Batches are written on a thread of their own, while the next pages
  // convert; without one, the converting thread writes them itself.
  try {
    if (take_one(failing_thread_starts))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    writer_ = std::thread([this] { write_loop(); });
    writer_running_ = true;
  } catch (...) {
  }
}

void PageReader::write_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writable_.wait(lock, [this] { return !to_write_.empty() || writer_stop_; });
    if (writer_stop_ && (to_write_.empty() || stop_)) break;
    writer_busy_ = true;
    write_settled(lock, 1);
    writer_busy_ = false;
    writable_.notify_all();
    idle_.notify_all();
  }
  writer_running_ = false;
  writable_.notify_all();
  idle_.notify_all();
}

void PageReader::replace(std::size_t number, PageBytes bytes, std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  check_open();
  if (number >= pages_.size())
    throw UsageError("there is no " + page_name(number) + ": the reader has " +
                     std::to_string(pages_.size()) + " page" + (pages_.size() == 1 ? "" : "s"));
  PageRecord& page = pages_[number];
  switch (page.state) {
    case State::kConverted:
      throw UsageError(page_name(number) + " did not fail: its rows are in the reader");
    case State::kDropped:
      throw UsageError(page_name(number) +
                       " was dropped by drop_failed_pages(): its place is gone");
    case State::kQueued:
      throw UsageError(page_name(number) + " is still being converted");
    case State::kFailed:
      break;
  }
  if (!bytes) {
    // Given again as something that is not bytes: still a failure.
    page.reason = std::move(reason);
    page.no_memory = false;
    page.column = page.row = Failure::kUnknown;
    return;
  }
  queue_.push_back({number, bytes, {}, bytes->size()});
  page.state = State::kQueued;
  page.replaced = true;
  page.bytes = bytes->size();
  bytes_waiting_ += page.bytes;
  ++pages_waiting_;
}

void PageReader::start(std::size_t threads) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  threads_ = std::max<std::size_t>(threads, 1);
  if (running_ || queue_.empty()) return;
  // The last background thread has returned or is about to: join it before
  // starting the next.
  running_ = true;
  lock.unlock();
  if (driver_.joinable()) driver_.join();
  try {
    if (take_one(failing_thread_starts))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    driver_ = std::thread([this] {
      for (;;) {
        bool more = false;
        try {
          drive(nullptr, nullptr);
          more = true;
        } catch (...) {
          // Out of memory taking a batch: the pages stay queued, and the
          // next wait converts them.
        }
        // Pages queued while the last batch was settled are this thread's
        // too: start() saw it running.
        std::lock_guard<std::mutex> done(mutex_);
        if (!more || queue_.empty() || stop_) {
          running_ = false;
          idle_.notify_all();
          return;
        }
      }
    });
  } catch (...) {
    // No thread to be had: `wait` converts on its own thread.
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

// Converts queued pages until none is left. Consecutive pages waiting
// together are converted as one call converts them, so that fed all at once
// a reader is as fast as that call; a page given again is converted alone.
// A batch that fails is converted again page by page, so that each failure
// stays with its page and the other pages keep their rows.
//
// `poll` and `tell` are the caller's when it converts on its own thread; an
// interrupt then puts the batch back in front of the queue and goes on.
void PageReader::drive(const Poll* poll, const std::function<void()>* tell) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!queue_.empty() && !stop_) {
    std::size_t n = 1, batch_bytes = queue_.front().size;
    const bool capped = file_ || !queue_.front().path.empty();
    while (n < queue_.size() && queue_[n].number == queue_[n - 1].number + 1 &&
           (!capped || (n < kBatchPages && batch_bytes + queue_[n].size <= kBatchBytes)))
      batch_bytes += queue_[n++].size;
    // Everything settling the batch needs is allocated before it leaves the
    // queue: once taken, its pages end converted or failed.
    std::vector<Queued> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<PageBytes> bytes;
    bytes.reserve(n);
    std::vector<Outcome> outcomes;
    outcomes.reserve(n);
    released_.reserve(released_.size() + n);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    current_ = {batch.front().number, 0};
    for (const Queued& page : batch) {
      bytes.push_back(page.bytes);
      current_.bytes += page.size;
    }
    batch_page_.store(0);
    batch_rows_done_.store(0);
    batch_rows_.store(0);
    const std::size_t threads = threads_;
    lock.unlock();

    // Page files are read here, off the owner's thread; one that cannot be
    // read fails alone, and the others are converted one by one.
    std::vector<FileBytes> files(n);
    bool unread = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (batch[i].path.empty()) continue;
      files[i] = file_room_->take();
      read_page_file(batch[i].path, files[i]);
      if (files[i].failure.empty())
        bytes[i] = std::span<const std::uint8_t>(files[i].data.get(), files[i].size);
      else
        unread = true;
    }
    if (!unread) outcomes.push_back(convert(bytes, threads, poll, tell));
    if (unread || (outcomes.front().failed && n > 1)) {
      outcomes.clear();
      for (std::size_t i = 0; i < n; ++i) {
        batch_page_.store(i);
        if (!files[i].failure.empty()) {
          Outcome failed;
          failed.failed = true;
          failed.reason = std::move(files[i].failure);
          failed.column = failed.row = Failure::kUnknown;
          outcomes.push_back(std::move(failed));
          continue;
        }
        outcomes.push_back(convert({&bytes[i], 1}, threads, poll, tell));
        if (outcomes.back().stopped) break;
      }
    }
    file_room_->give(files);

    lock.lock();
    current_ = {};
    const auto stopped =
        std::find_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.stopped; });
    if (stopped != outcomes.end()) {
      // Back in front, as they were: nothing of the batch is kept.
      queue_.insert(queue_.begin(), batch.begin(), batch.end());
      if (stopped->interrupt) {
        const std::exception_ptr interrupt = stopped->interrupt;
        lock.unlock();
        std::rethrow_exception(interrupt);
      }
      return;
    }
    settle(batch, outcomes);
    idle_.notify_all();
    if (writer_running_) {
      // The next batch converts while the writer writes this one, and no
      // further: memory stays bounded when writing is the slower side.
      writable_.notify_all();
      writable_.wait(lock, [this] { return to_write_.empty() || stop_ || !writer_running_; });
    }
    if (!writer_running_) write_settled(lock, to_write_.size());
  }
}

void PageReader::write_settled(std::unique_lock<std::mutex>& lock, std::size_t count) {
  for (; count > 0 && !to_write_.empty(); --count) {
    ToWrite rows = std::move(to_write_.front());
    to_write_.pop_front();
    writable_.notify_all();  // the converting thread may go on to the next batch
    if (!write_failure_.empty() || closed_) continue;  // nothing more reaches the file
    lock.unlock();
    std::string failure;
    std::vector<NaCounts> na;
    try {
      na.resize(rows.columns.size());
      for (std::size_t c = 0; c < rows.columns.size(); ++c)
        for (const auto& chunk : rows.columns[c]) na[c] += na_counts(*chunk);
      file_->append(std::move(rows.columns), rows.rows, rows.pages);
    } catch (const std::bad_alloc&) {
      failure = "not enough memory to write the Arrow file '" + path_ + "'";
    } catch (const std::exception& e) {
      failure = e.what();
    }
    rows = {};  // its memory goes outside the lock
    lock.lock();
    rows_written_ = file_->rows_written();
    pages_written_ = file_->pages_written();
    bytes_written_ = file_->bytes_written();
    rows_unwritten_ = file_->rows_waiting();
    if (failure.empty())
      for (std::size_t c = 0; c < na.size() && c < na_written_.size(); ++c) na_written_[c] += na[c];
    if (!failure.empty() && write_failure_.empty()) write_failure_ = std::move(failure);
  }
}

PageReader::Outcome PageReader::convert(std::span<const PageBytes> pages, std::size_t threads,
                                        const Poll* poll, const std::function<void()>* tell) {
  const std::span<const std::string> names(names_), types(types_);
  ConversionHooks hooks;
  hooks.time_zone = [this]() -> const tz::TimeZone& { return zone_; };
  if (poll) {
    hooks.poll = *poll;
  } else {
    hooks.poll = [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stop_) throw Interrupted();
    };
  }
  const bool one_page = pages.size() == 1;
  hooks.progress = [this, tell, one_page](const Progress& progress) {
    if (!one_page) batch_page_.store(progress.page);
    batch_rows_done_.store(progress.rows_done);
    batch_rows_.store(progress.rows);
    if (tell) (*tell)();
  };
  ConversionOptions options;
  options.threads = threads;
  options.unknown_as_text = unknown_as_text_;
  Outcome out;
  try {
    out.columns = convert_pages(pages, names, types, meta_url_, hooks, options);
  } catch (const Interrupted&) {
    out.stopped = true;
    if (poll) out.interrupt = std::current_exception();
  } catch (const Failure& f) {
    out.failed = true;
    out.reason = f.what();
    out.column = f.column;
    out.row = f.row;
  } catch (const std::bad_alloc&) {
    out.failed = out.no_memory = true;
  } catch (const std::exception& e) {
    out.failed = true;
    try {
      out.reason = e.what();
    } catch (const std::bad_alloc&) {
      out.no_memory = true;
    }
  } catch (...) {
    // Only the caller's poll throws anything else: its jump, to go on with
    // once the batch is back in the queue.
    if (poll) {
      out.stopped = true;
      out.interrupt = std::current_exception();
    } else {
      out.failed = true;
    }
  }
  if (out.failed && !out.no_memory && out.reason.empty()) out.reason = "unknown failure";
  return out;
}

// Under the lock, with room for the released pages already made: every page
// of the batch ends converted or failed, whatever fails here.
void PageReader::settle(const std::vector<Queued>& batch, std::vector<Outcome>& outcomes) {
  // One outcome for the whole batch, or one per page.
  const bool whole = outcomes.size() == 1;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    Outcome& outcome = outcomes[i];
    const std::size_t first = batch[i].number;
    const std::size_t last = whole ? batch.back().number : first;
    if (!outcome.failed && file_) try {
        // Rows for the file: in the order they settle, which is page order
        // but for replacements, which come after the rows already written.
        ToWrite rows;
        rows.rows = outcome.columns.empty() ? 0 : row_count(outcome.columns.front());
        rows.pages = last - first + 1;
        for (Column& column : outcome.columns)
          rows.columns.push_back(share_chunks(std::move(column)));
        to_write_.push_back(std::move(rows));
        for (std::size_t p = first; p <= last; ++p) pages_[p].state = State::kConverted;
      } catch (const std::bad_alloc&) {
        outcome.failed = outcome.no_memory = true;
      }
    else if (!outcome.failed)
      try {
        Part part{last, outcome.columns.empty() ? 0 : row_count(outcome.columns.front()), {}};
        if (part.rows != 0) {
          part.columns.reserve(outcome.columns.size());
          for (Column& column : outcome.columns)
            part.columns.push_back(std::make_shared<Column>(std::move(column)));
          const std::size_t rows = part.rows;
          parts_.emplace(first, std::move(part));
          rows_held_ += rows;
        }
        for (std::size_t p = first; p <= last; ++p) pages_[p].state = State::kConverted;
      } catch (const std::bad_alloc&) {
        outcome.failed = outcome.no_memory = true;
      }
    if (outcome.failed)
      for (std::size_t p = first; p <= last; ++p) {
        PageRecord& page = pages_[p];
        page.state = State::kFailed;
        page.no_memory = outcome.no_memory;
        page.reason = p == last ? std::move(outcome.reason) : outcome.reason;
        page.column = outcome.column;
        page.row = outcome.row;
      }
  }
  for (const Queued& page : batch) {
    bytes_waiting_ -= page.size;
    bytes_read_ += page.size;
    --pages_waiting_;
    if (page.bytes) released_.push_back(page.number);
  }
}

std::vector<std::size_t> PageReader::released() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(released_, {});
}

Progress PageReader::progress_since(std::size_t base, std::size_t total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t rows = batch_rows_.load(), rows_done = batch_rows_done_.load();
  const double share =
      rows == 0 ? 0 : std::min(1.0, static_cast<double>(rows_done) / static_cast<double>(rows));
  const auto reading = static_cast<std::size_t>(share * static_cast<double>(current_.bytes));
  Progress out;
  out.in_bytes = true;
  out.page = current_.first + batch_page_.load();
  out.pages = pages_.size();
  out.rows = total;
  out.rows_done = std::min(total, bytes_read_ - base + reading);
  return out;
}

template <class Done>
void PageReader::wait_until(const Poll& poll, const std::function<void()>& tell, Done done) {
  for (;;) {
    bool idle;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Only the writer may be at work: then this waits a slice.
      idle_.wait_for(lock, kWaitSlice, [&] { return done() || (!running_ && !queue_.empty()); });
      if (done()) return;
      idle = !running_ && !queue_.empty();
    }
    if (idle) {
      // Pages wait and no thread reads them: none could be started. Try
      // again, then read them here.
      std::size_t threads;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        threads = threads_;
      }
      start(threads);
      bool here;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        here = !running_ && !queue_.empty();
      }
      if (here) drive(&poll, &tell);
      continue;
    }
    veltadex::poll(poll);
    tell();
  }
}

void PageReader::wait(const Poll& poll, const std::function<void(const Progress&)>& progress) {
  std::size_t base, total;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    base = bytes_read_;
    total = bytes_waiting_;
  }
  const std::function<void()> tell = [&] {
    if (progress && total != 0) progress(progress_since(base, total));
  };
  wait_until(poll, tell,
             [this] { return !running_ && queue_.empty() && to_write_.empty() && !writer_busy_; });
  if (driver_.joinable()) driver_.join();
}

void PageReader::wait_for_room(const Poll& poll) {
  const std::function<void()> tell = [] {};
  wait_until(poll, tell, [this] {
    return pages_waiting_ < kMaxPagesWaiting && bytes_waiting_ < kMaxBytesWaiting;
  });
}

FileSummary PageReader::close_file() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!file_) throw UsageError("this reader writes into no file");
  if (!closed_) {
    if (running_ || !queue_.empty() || !to_write_.empty() || writer_busy_)
      throw UsageError("close_file() before every page is converted");
    // No driver runs and the writing thread ends: the writer is this thread's.
    writer_stop_ = true;
    writable_.notify_all();
    lock.unlock();
    if (writer_.joinable()) writer_.join();
    std::string failure;
    try {
      file_->finish();
    } catch (const std::bad_alloc&) {
      failure = "not enough memory to write the Arrow file '" + path_ + "'";
    } catch (const std::exception& e) {
      failure = e.what();
    }
    lock.lock();
    if (!failure.empty() && write_failure_.empty()) write_failure_ = std::move(failure);
    rows_written_ = file_->rows_written();
    pages_written_ = file_->pages_written();
    bytes_written_ = file_->bytes_written();
    rows_unwritten_ = 0;
    closed_ = true;
    summary_.path = path_;
    summary_.rows = rows_written_;
    summary_.pages = pages_written_;
    summary_.bytes = bytes_written_;
    summary_.failure = write_failure_;
    summary_.na = na_written_;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (pages_[i].state == State::kDropped) summary_.dropped.push_back(i);
      if (pages_[i].replaced && pages_[i].state == State::kConverted)
        summary_.replaced.push_back(i);
    }
  }
  return summary_;
}

std::vector<PageFailure> PageReader::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PageFailure> out;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const PageRecord& page = pages_[i];
    if (page.state != State::kFailed) continue;
    out.push_back({i, page.label,
                   page.no_memory ? "not enough memory to convert the page" : page.reason,
                   page.column, page.row});
  }
  return out;
}

std::vector<std::size_t> PageReader::drop_failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].state == State::kFailed) out.push_back(i);
  for (std::size_t i : out) pages_[i].state = State::kDropped;
  return out;
}

std::vector<std::size_t> PageReader::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].state == State::kDropped) out.push_back(i);
  return out;
}

ReaderStatus PageReader::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ReaderStatus s;
  s.pages = pages_.size();
  for (const PageRecord& page : pages_) switch (page.state) {
      case State::kQueued:
        ++s.converting;
        break;
      case State::kConverted:
        ++s.converted;
        break;
      case State::kFailed:
        ++s.failed;
        break;
      case State::kDropped:
        ++s.dropped;
        break;
    }
  s.rows_held = rows_held_;
  s.rows_taken = rows_taken_;
  s.bytes_waiting = bytes_waiting_;
  s.rows_held += rows_unwritten_;
  for (const ToWrite& rows : to_write_) s.rows_held += rows.rows;
  return s;
}

FileStatus PageReader::file_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  FileStatus s;
  s.closed = closed_;
  s.path = path_;
  s.failure = write_failure_;
  s.rows = rows_written_;
  s.pages = pages_written_;
  s.bytes = bytes_written_;
  return s;
}

Column PageReader::empty_column(std::size_t i) const {
  Column column;
  column.chunks.push_back(make_column_buffer(fields_[i], 0));
  return column;
}

std::size_t PageReader::column_count() const { return types_.size(); }

PageReader::ColumnView PageReader::view(std::size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  ColumnView out;
  auto parts = std::make_shared<Parts>();
  parts->reserve(parts_.size() + 1);
  for (const auto& [first, part] : parts_) {
    parts->push_back(part.columns.at(i));
    for (const ColumnBuffer& chunk : part.columns[i]->chunks)
      if (row_count(chunk) != 0) out.chunks.push_back(&chunk);
  }
  if (out.chunks.empty()) {
    auto empty = std::make_shared<Column>(empty_column(i));
    out.chunks.push_back(&empty->chunks.front());
    parts->push_back(std::move(empty));
  }
  out.owner = std::move(parts);
  return out;
}

std::vector<Column> PageReader::columns() const {
  std::vector<Column> out;
  out.reserve(column_count());
  for (std::size_t i = 0; i < column_count(); ++i) {
    const ColumnView view = this->view(i);
    Column column;
    for (const ColumnBuffer* chunk : view.chunks) column.chunks.push_back(copy_entries(*chunk));
    column.shared = view.owner;
    out.push_back(std::move(column));
  }
  return out;
}

PageReader::Untaken PageReader::untaken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Untaken out;
  out.columns.resize(types_.size());
  for (const auto& [first, part] : parts_) {
    out.parts.push_back(first);
    out.rows += part.rows;
    for (std::size_t c = 0; c < part.columns.size(); ++c)
      for (const ColumnBuffer& chunk : part.columns[c]->chunks)
        if (row_count(chunk) != 0)
          out.columns[c].push_back(std::shared_ptr<const ColumnBuffer>(part.columns[c], &chunk));
  }
  for (std::size_t c = 0; c < out.columns.size(); ++c)
    if (out.columns[c].empty()) out.columns[c] = share_chunks(empty_column(c));
  return out;
}

void PageReader::commit_take(const Untaken& taken) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t first : taken.parts) {
    const auto it = parts_.find(first);
    if (it == parts_.end()) continue;
    rows_held_ -= it->second.rows;
    rows_taken_ += it->second.rows;
    parts_.erase(it);
  }
}

}  // namespace veltadex
