// Rows written to a file as one Arrow IPC stream: the schema once, record
// batches of a fixed number of rows, the end-of-stream marker. Encoded with
// nanoarrow's IPC writer, written with the C library's own file calls. Needs
// no R; used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/arrow_batch.h"
#include "core/column_buffer.h"

namespace veltadex {

class ArrowFileWriter {
 public:
  // Creates (or empties) the file at `path` and writes the schema of
  // columns of the kinds of `kinds` (one chunk each, no row needed). Every
  // failure, here and below, is a Failure whose message names the file and
  // the system's reason.
  ArrowFileWriter(std::string path, std::vector<std::string> names, std::vector<SharedChunks> kinds,
                  std::string floating_zone, std::size_t batch_rows);
  // Closes the file as it stands, without the end marker, unless finished.
  ~ArrowFileWriter();
  ArrowFileWriter(const ArrowFileWriter&) = delete;
  ArrowFileWriter& operator=(const ArrowFileWriter&) = delete;

  // Appends `rows` rows of the columns (the writer keeps them shared until
  // written), the rows of `pages` pages. Writes every whole batch of
  // batch_rows rows now; the rest waits for more rows or `finish`.
  void append(std::vector<SharedChunks> columns, std::size_t rows, std::size_t pages);
  // Writes the rows left, the end-of-stream marker, and closes the file.
  void finish();

  const std::string& path() const { return path_; }
  std::size_t rows_written() const { return rows_written_; }
  std::size_t pages_written() const { return pages_written_; }
  std::size_t bytes_written() const { return bytes_written_; }
  std::size_t rows_waiting() const { return rows_pending_; }

  // Test hook: the write of the next batch (or end marker) fails after
  // `count` more successful ones, as a full disk would (ENOSPC).
  static void fail_write_after(int count);

 private:
  struct PendingPages {
    std::size_t rows_left, pages;
  };
  void write_batch(std::size_t rows);
  void write_bytes(const void* data, std::size_t size);
  [[noreturn]] void fail(const std::string& what, int code);
  void close_file();

  std::string path_;
  std::vector<std::string> names_;
  std::size_t batch_rows_;
  std::FILE* file_ = nullptr;
  ArrowSchema schema_{};
  // Rows appended, not yet written: per column its chunks, of whose first
  // chunk the first `skip_` rows were written already.
  std::vector<SharedChunks> pending_;
  std::vector<std::size_t> skip_;
  std::size_t rows_pending_ = 0;
  std::deque<PendingPages> pending_pages_;
  std::size_t rows_written_ = 0, pages_written_ = 0, bytes_written_ = 0;
  bool finished_ = false;
};

}  // namespace veltadex
