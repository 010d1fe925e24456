#include "core/page_reader.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/failure.h"

namespace veltadex {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// The parts of a column, held as one by whoever reads them.
using Parts = std::vector<std::shared_ptr<Column>>;

}  // namespace

PageReader::PageReader(std::vector<std::string> names, std::vector<std::string> types,
                       std::string meta_url, const tz::TimeZone& zone)
    : names_(std::move(names)),
      types_(std::move(types)),
      meta_url_(std::move(meta_url)),
      zone_(zone),
      rows_by_column_(types_.size()) {
  for (const std::string& type : types_) {
    const std::optional<FieldType> field = parse_field_type(type);
    if (!field) throw Failure("internal error: entered unreachable code: Unsupported type");
    fields_.push_back(*field);
  }
}

PageReader::~PageReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (driver_.joinable()) driver_.join();
}

std::size_t PageReader::add(PageBytes bytes, std::string reason, std::size_t threads) {
  const std::size_t number = queue(bytes, std::move(reason));
  start(threads);
  return number;
}

std::size_t PageReader::queue(PageBytes bytes, std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t number = pages_++;
  if (!bytes) {
    // The latest page: its place in page order is last.
    failures_.push_back({{number, std::move(reason), Failure::kUnknown, Failure::kUnknown}});
    ++done_;
    return number;
  }
  bytes_waiting_ += bytes->size();
  queue_.push_back({number, bytes});
  return number;
}

void PageReader::start(std::size_t threads) {
  std::unique_lock<std::mutex> lock(mutex_);
  threads_ = std::max<std::size_t>(threads, 1);
  if (running_ || queue_.empty()) return;
  // The last background thread has returned or is about to: join it before
  // starting the next.
  running_ = true;
  lock.unlock();
  if (driver_.joinable()) driver_.join();
  try {
    driver_ = std::thread(&PageReader::drive, this);
  } catch (const std::system_error&) {
    drive();  // no thread to be had: converted here and now
  }
}

// Every page waiting when the thread looks is converted in one go, as one
// call converts its pages: fed all at once, a reader is as fast as that
// call. A batch that fails is converted again page by page, so that each
// failure is told with its page and the other pages keep their rows.
void PageReader::drive() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!queue_.empty() && !stop_) {
    const std::vector<Page> batch(queue_.begin(), queue_.end());
    queue_.clear();
    const std::size_t threads = threads_;
    lock.unlock();

    std::vector<PageBytes> bytes;
    for (const Page& page : batch) bytes.push_back(page.bytes);
    Outcome outcome = convert(bytes, threads);
    std::vector<Outcome> by_page;
    if (outcome.failure && !outcome.stopped && batch.size() > 1)
      for (std::size_t i = 0; i < batch.size() && !outcome.stopped; ++i) {
        by_page.push_back(convert({&bytes[i], 1}, threads));
        outcome.stopped = by_page.back().stopped;
      }

    lock.lock();
    if (outcome.stopped) break;
    if (by_page.empty()) by_page.push_back(std::move(outcome));
    for (std::size_t i = 0; i < by_page.size(); ++i) {
      Outcome& one = by_page[i];
      // A batch's (or a page's) rows join the others at once, whole: the
      // reader never holds part of a page.
      if (!one.failure) try {
          store(std::move(one.columns));
        } catch (const std::bad_alloc&) {
          one.failure = PageFailure{0, "not enough memory to keep the page's rows",
                                    Failure::kUnknown, Failure::kUnknown};
        }
      if (one.failure) {
        // One outcome per page, or one for the whole batch that failed
        // only when the batch is one page.
        one.failure->page = batch[i].number;
        // Pages that were not bytes failed when added, perhaps after this one.
        auto at = std::upper_bound(
            failures_.begin(), failures_.end(), one.failure->page,
            [](std::size_t page, const Failed& f) { return page < f.failure.page; });
        failures_.insert(at, Failed{std::move(*one.failure)});
      }
    }
    for (const Page& page : batch) {
      bytes_waiting_ -= page.bytes->size();
      bytes_done_ += page.bytes->size();
      released_.push_back(page.number);
      ++done_;
    }
    batch_rows_done_.store(0);
    batch_rows_.store(0);
  }
  running_ = false;
  idle_.notify_all();
}

PageReader::Outcome PageReader::convert(std::span<const PageBytes> pages, std::size_t threads) {
  const std::span<const std::string> names(names_), types(types_);
  ConversionHooks hooks;
  hooks.time_zone = [this]() -> const tz::TimeZone& { return zone_; };
  hooks.poll = [this] {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) throw Interrupted();
  };
  hooks.progress = [this](const Progress& progress) {
    batch_rows_done_.store(progress.rows_done);
    batch_rows_.store(progress.rows);
  };
  ConversionOptions options;
  options.threads = threads;
  Outcome out;
  const auto fail = [&](std::string reason, std::size_t column, std::size_t row) {
    out.failure = PageFailure{0, std::move(reason), column, row};
  };
  try {
    out.columns = convert_pages(pages, names, types, meta_url_, hooks, options);
  } catch (const Interrupted&) {
    out.stopped = true;
  } catch (const Failure& f) {
    fail(f.what(), f.column, f.row);
  } catch (const std::bad_alloc&) {
    fail("not enough memory to convert the page", Failure::kUnknown, Failure::kUnknown);
  } catch (const std::exception& e) {
    fail(e.what(), Failure::kUnknown, Failure::kUnknown);
  }
  return out;
}

// Under the lock. Everything that allocates comes first, so that the page
// goes in whole or not at all.
void PageReader::store(std::vector<Column> columns) {
  std::vector<std::shared_ptr<Column>> parts;
  parts.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) parts.push_back(std::make_shared<Column>());
  for (std::size_t i = 0; i < columns.size(); ++i)
    rows_by_column_[i].reserve(rows_by_column_[i].size() + 1);
  const std::size_t added = columns.empty() ? 0 : row_count(columns.front());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    *parts[i] = std::move(columns[i]);
    rows_by_column_[i].push_back(std::move(parts[i]));
  }
  rows_ += added;
  rows_held_ += added;
}

void PageReader::join_if_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_ || !driver_.joinable()) return;
  lock.unlock();
  driver_.join();
}

std::vector<std::size_t> PageReader::released() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(released_, {});
}

void PageReader::wait(const Poll& poll,
                      const std::function<void(const Progress&)>& progress) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (idle_.wait_for(lock, kWaitSlice, [this] { return !running_; })) break;
    }
    veltadex::poll(poll);
    if (progress) {
      const ReaderStatus now = status();
      // Rows of pages not yet read are estimated from their bytes, at the
      // rate of the pages read so far.
      const double per_byte =
          now.bytes_done ? static_cast<double>(now.rows) / static_cast<double>(now.bytes_done) : 0;
      const auto ahead = static_cast<std::size_t>(per_byte * static_cast<double>(now.bytes_waiting));
      // The batch under way counts its rows as it reads them.
      const std::size_t done = now.rows + batch_rows_done_.load();
      progress(Progress{now.done, now.pages, done, std::max(done, now.rows + std::max(ahead, batch_rows_.load()))});
    }
  }
  join_if_idle();
}

std::vector<PageFailure> PageReader::take_failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PageFailure> out;
  for (Failed& f : failures_)
    if (!f.reported) out.push_back(f.failure);
  for (Failed& f : failures_) f.reported = true;
  return out;
}

ReaderStatus PageReader::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ReaderStatus s;
  s.pages = pages_;
  s.done = done_;
  s.failed = failures_.size();
  s.rows = rows_;
  s.rows_held = rows_held_;
  s.bytes_waiting = bytes_waiting_;
  s.bytes_done = bytes_done_;
  s.running = running_;
  if (!failures_.empty()) s.first_failure = failures_.front().failure;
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
  auto parts = std::make_shared<Parts>(rows_by_column_.at(i));
  for (const auto& part : *parts)
    for (const ColumnBuffer& chunk : part->chunks)
      if (row_count(chunk) != 0) out.chunks.push_back(&chunk);
  if (out.chunks.empty()) {
    auto empty = std::make_shared<Column>(empty_column(i));
    out.chunks.push_back(&empty->chunks.front());
    parts->push_back(std::move(empty));
  }
  out.owner = std::move(parts);
  return out;
}

Column PageReader::column(std::size_t i) const {
  const ColumnView view = this->view(i);
  Column column;
  for (const ColumnBuffer* chunk : view.chunks) column.chunks.push_back(copy_entries(*chunk));
  column.shared = view.owner;
  return column;
}

std::vector<Column> PageReader::columns() const {
  std::vector<Column> out;
  out.reserve(column_count());
  for (std::size_t i = 0; i < column_count(); ++i) out.push_back(column(i));
  return out;
}

std::vector<Column> PageReader::take_columns() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Column> out;
  out.reserve(rows_by_column_.size());
  for (std::size_t i = 0; i < rows_by_column_.size(); ++i) {
    auto parts = std::make_shared<Parts>(std::exchange(rows_by_column_[i], {}));
    Column column;
    for (const auto& part : *parts)
      for (ColumnBuffer& chunk : part->chunks) {
        if (row_count(chunk) == 0) continue;
        // A part no collected column shares is handed over as it is.
        if (part.use_count() == 1)
          column.chunks.push_back(std::move(chunk));
        else
          column.chunks.push_back(copy_entries(chunk));
      }
    if (column.chunks.empty()) column.chunks.push_back(make_column_buffer(fields_[i], 0));
    // The parts keep the texts of the chunks, moved or copied.
    column.shared = std::move(parts);
    out.push_back(std::move(column));
  }
  rows_held_ = 0;
  return out;
}

}  // namespace veltadex
