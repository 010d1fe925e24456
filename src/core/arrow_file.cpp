/*
 * Encodes rows as one Arrow IPC stream and counts what reached the file. The constructor writes
 * the schema, append queues shared chunks and calls write_batch for each full batch, and finish
 * writes the short last batch, the end marker and closes. Every write goes through a short-lived
 * Writer and Sink over the same FILE. A null file_ means closed: a failed write closes the file,
 * and append and finish then throw.
 */
#include "core/arrow_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "vendor/nanoarrow/nanoarrow_ipc.h"

namespace veltadex {

namespace {

// Negative means no limit. With 2 set, two writes pass (2 to 1, 1 to 0), the third fails and
// leaves -1, so later writes pass again.
std::atomic<int> writes_before_failure{-1};

// Spends one write of those a test allows; false once none is left.
bool write_allowed() {
  int n = writes_before_failure.load();
  // A failed exchange reloads n, so two threads never spend the same count.
  while (n >= 0 && !writes_before_failure.compare_exchange_weak(n, n - 1)) {
  }
  return n != 0;
}

std::string reason_of(int code) {
  if (code == ENOMEM) return "not enough memory";
  return std::error_code(code, std::generic_category()).message();
}

// nanoarrow's writer writes through this sink: plain fwrite to the file,
// the system's reason kept for the message.
struct Sink {
  std::FILE* file;
  std::size_t* bytes;
  // Stays 0 until a write fails, so callers can tell a file error from one raised inside
  // nanoarrow.
  int error = 0;
};

ArrowErrorCode sink_write(ArrowIpcOutputStream* stream, const void* data, int64_t size,
                          int64_t* written, ArrowError*) {
  auto* sink = static_cast<Sink*>(stream->private_data);
  *written = 0;
  // Empty writes return before write_allowed and so do not use up the test's count.
  if (size <= 0) return NANOARROW_OK;
  if (!write_allowed()) {
    sink->error = ENOSPC;
    return ENOSPC;
  }
  // fwrite need not set errno on a short write; clearing it keeps an older error out of the
  // message, and EIO stands in.
  errno = 0;
  const std::size_t n = std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file);
  *written = static_cast<int64_t>(n);
  *sink->bytes += n;
  if (n != static_cast<std::size_t>(size)) {
    sink->error = errno != 0 ? errno : EIO;
    return sink->error;
  }
  return NANOARROW_OK;
}

// Only marks the stream released: the FILE belongs to ArrowFileWriter and outlives each sink.
void sink_release(ArrowIpcOutputStream* stream) { stream->release = nullptr; }

// One nanoarrow writer over the sink, for one write.
class Writer {
 public:
  Writer(Sink& sink) {
    ArrowIpcOutputStream stream{sink_write, sink_release, &sink};
    if (ArrowIpcWriterInit(&writer_, &stream) != NANOARROW_OK) {
      stream.release(&stream);
      throw std::bad_alloc();
    }
  }
  ~Writer() { ArrowIpcWriterReset(&writer_); }
  ArrowIpcWriter* get() { return &writer_; }

 private:
  ArrowIpcWriter writer_{};
};

struct ViewGuard {
  ArrowArrayView view{};
  ~ViewGuard() { ArrowArrayViewReset(&view); }
};

// batch_array_rows leaves the array untouched when it throws, so release is then still null and
// nothing is freed.
struct ArrayGuard {
  ArrowArray array{};
  ~ArrayGuard() {
    if (array.release) array.release(&array);
  }
};

}  // namespace

void ArrowFileWriter::fail_write_after(int count) { writes_before_failure.store(count); }

ArrowFileWriter::ArrowFileWriter(std::string path, std::vector<std::string> names,
                                 std::vector<SharedChunks> kinds, std::string floating_zone,
                                 std::size_t batch_rows)
    : path_(std::move(path)),
      names_(std::move(names)),
      batch_rows_(batch_rows == 0 ? 1 : batch_rows) {
  // Text columns keep 32-bit offsets: a batch is small enough for them,
  // and every batch of the stream has the schema written first.
  BatchLayout layout;
  layout.floating_zone = std::move(floating_zone);
  layout.large_text.assign(kinds.size(), false);
  batch_schema(names_, kinds, layout, &schema_);
  // The kind chunks become the head of the queue, so each column has a chunk to read its kind from
  // before rows arrive.
  pending_ = std::move(kinds);
  skip_.assign(pending_.size(), 0);
  errno = 0;
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) {
    // Saved before the schema is released, which could change errno.
    const int code = errno != 0 ? errno : EIO;
    schema_.release(&schema_);
    throw Failure("cannot open the Arrow file '" + path_ + "' for writing: " + reason_of(code));
  }
  try {
    Sink sink{file_, &bytes_written_};
    Writer writer(sink);
    ArrowError error;
    if (ArrowIpcWriterWriteSchema(writer.get(), &schema_, &error) != NANOARROW_OK)
      fail("writing the schema", sink.error);
  } catch (...) {
    // A constructor that throws gets no destructor call, so file and schema are freed here. After
    // fail the file is already closed and this does nothing.
    close_file();
    schema_.release(&schema_);
    throw;
  }
}

ArrowFileWriter::~ArrowFileWriter() {
  close_file();
  if (schema_.release) schema_.release(&schema_);
}

void ArrowFileWriter::close_file() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void ArrowFileWriter::fail(const std::string& what, int code) {
  close_file();
  throw Failure("cannot write the Arrow file '" + path_ + "' (" + what +
                "): " + reason_of(code != 0 ? code : EIO));
}

void ArrowFileWriter::append(std::vector<SharedChunks> columns, std::size_t rows,
                             std::size_t pages) {
  if (!file_) throw Failure("the Arrow file '" + path_ + "' is closed");
  // Pages without rows have no batch to wait for and count at once.
  if (rows == 0) {
    pages_written_ += pages;
    return;
  }
  if (columns.size() != pending_.size())
    throw Failure("Arrow file: columns differ from the schema");
  // Empty chunks stand only for a column's kind: the first column's chunks
  // give the rows, so every column's chunks are read alike.
  for (std::size_t c = 0; c < columns.size(); ++c)
    for (auto& chunk : columns[c])
      if (row_count(*chunk) != 0) pending_[c].push_back(std::move(chunk));
  // `rows` must match the row count of each column's chunks, since skip_ advances by it in every
  // column.
  rows_pending_ += rows;
  pending_pages_.push_back({rows, pages});
  while (rows_pending_ >= batch_rows_) write_batch(batch_rows_);
}

void ArrowFileWriter::write_batch(std::size_t rows) {
  ArrayGuard array;
  batch_array_rows(pending_, skip_, rows, schema_, &array.array);
  // The view points into the array's buffers; declared after it, it is destroyed first.
  ViewGuard view;
  ArrowError error;
  if (ArrowArrayViewInitFromSchema(&view.view, &schema_, &error) != NANOARROW_OK ||
      ArrowArrayViewSetArray(&view.view, &array.array, &error) != NANOARROW_OK)
    throw Failure("Arrow file: a batch does not fit its schema: " +
                  std::string(ArrowErrorMessage(&error)));
  Sink sink{file_, &bytes_written_};
  {
    Writer writer(sink);
    const int code = ArrowIpcWriterWriteArrayView(writer.get(), &view.view, &error);
    if (code != NANOARROW_OK) fail("writing a record batch", sink.error != 0 ? sink.error : code);
  }
  // Counters and queue change only after the write succeeded, so a batch that throws earlier
  // leaves its rows pending.
  rows_pending_ -= rows;
  rows_written_ += rows;
  // Chunks wholly written are let go (a part's memory goes with its last
  // chunk); each column keeps one, for its kind.
  for (std::size_t c = 0; c < pending_.size(); ++c) {
    SharedChunks& chunks = pending_[c];
    std::size_t k = 0;
    skip_[c] += rows;
    // With chunks of 0, 60 and 70 rows and 100 written, skip_ goes 100, 100, 40: the first two are
    // dropped and the third stays with 40 rows done. A last chunk wholly written stays until a
    // later batch passes it.
    while (k + 1 < chunks.size() && row_count(*chunks[k]) <= skip_[c])
      skip_[c] -= row_count(*chunks[k++]);
    chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(k));
  }
  std::size_t written = rows;
  while (written > 0 && !pending_pages_.empty()) {
    PendingPages& front = pending_pages_.front();
    // Pages count once their last row is written. With entries of 50 and 70 rows, a batch of 100
    // finishes the first and leaves 20 in the second.
    const std::size_t n = std::min(written, front.rows_left);
    front.rows_left -= n;
    written -= n;
    if (front.rows_left == 0) {
      pages_written_ += front.pages;
      pending_pages_.pop_front();
    }
  }
}

void ArrowFileWriter::finish() {
  if (finished_) return;
  if (!file_) throw Failure("the Arrow file '" + path_ + "' is closed");
  if (rows_pending_ > 0) write_batch(rows_pending_);
  Sink sink{file_, &bytes_written_};
  {
    Writer writer(sink);
    ArrowError error;
    const int code = ArrowIpcWriterWriteArrayView(writer.get(), nullptr, &error);
    if (code != NANOARROW_OK)
      fail("writing the end of the stream", sink.error != 0 ? sink.error : code);
  }
  // A full disk may show only when the buffered bytes go out.
  errno = 0;
  if (std::fflush(file_) != 0) fail("flushing", errno);
  // fclose ends the stream even when it fails, so file_ is cleared first to keep the destructor
  // from closing it twice.
  std::FILE* file = std::exchange(file_, nullptr);
  errno = 0;
  if (std::fclose(file) != 0) {
    const int code = errno;
    throw Failure("cannot write the Arrow file '" + path_ +
                  "' (closing): " + reason_of(code != 0 ? code : EIO));
  }
  finished_ = true;
}

}  // namespace veltadex
