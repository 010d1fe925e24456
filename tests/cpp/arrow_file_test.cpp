// A reader that writes its rows into an Arrow IPC stream file, read back with
// nanoarrow's IPC reader: batches of the asked size in page order, failed
// pages left out, replacements after the rows written, page files read on
// the reader's thread, and write failures that name the file and the reason.
#include "core/arrow_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "core/page_reader.h"
#include "tz/zone.h"
#include "vendor/nanoarrow/nanoarrow_ipc.h"

namespace veltadex {
namespace {

const std::vector<std::string> kNames = {"n", "t", "b"};
const std::vector<std::string> kTypes = {"number", "text", "boolean"};

// Rows numbered first .. first + count - 1.
std::string page_of(int first, int count) {
  // Numbers are written as quoted text, the form a "number" column parses. page_of(0, 2) gives
  // [{"n":"0","t":"row 0","b":false},{"n":"1","t":"row 1","b":true}], and a count of 0 gives "[]".
  std::string out = "[";
  for (int i = first; i < first + count; ++i) {
    if (i > first) out += ",";
    out += R"({"n":")" + std::to_string(i) + R"(","t":"row )" + std::to_string(i) + R"(","b":)" +
           (i % 2 ? "true" : "false") + "}";
  }
  return out + "]";
}

// The span borrows the string's bytes without owning them, so the string must outlive every use
// the reader makes of it. That is why the tests keep their pages in named locals instead of
// passing temporaries.
PageBytes bytes_of(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// batch_rows has one entry per record batch, while n and t run on over all batches, one entry per
// row. The boolean column is not collected.
struct FileRead {
  std::vector<std::string> names;
  std::vector<std::int64_t> batch_rows;
  std::vector<double> n;
  std::vector<std::string> t;
};

// The whole stream as nanoarrow's reader reads it; fails the test on any error.
FileRead read_back(const std::string& path) {
  FileRead out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  // GoogleTest's ASSERT macros need a function returning void, so the checks here are EXPECTs and
  // a null file has to be left by hand.
  if (!file) return out;
  ArrowIpcInputStream input;
  // The final 1 hands the file over: it is closed when the input stream is released, so there is
  // no fclose here.
  EXPECT_EQ(ArrowIpcInputStreamInitFile(&input, file, 1), NANOARROW_OK);
  ArrowArrayStream stream;
  // The array stream takes over `input`, so releasing the stream at the end also releases the
  // input and closes the file.
  EXPECT_EQ(ArrowIpcArrayStreamReaderInit(&stream, &input, nullptr), NANOARROW_OK);
  ArrowSchema schema;
  EXPECT_EQ(stream.get_schema(&stream, &schema), NANOARROW_OK);
  for (int64_t i = 0; i < schema.n_children; ++i) out.names.push_back(schema.children[i]->name);
  ArrowArrayView view;
  ArrowError error;
  EXPECT_EQ(ArrowArrayViewInitFromSchema(&view, &schema, &error), NANOARROW_OK);
  for (;;) {
    ArrowArray array;
    const int code = stream.get_next(&stream, &array);
    EXPECT_EQ(code, NANOARROW_OK) << stream.get_last_error(&stream);
    // The end of the stream is a successful call whose array has no release callback. The code is
    // tested first because an array from a failed call must not be read.
    if (code != NANOARROW_OK || !array.release) break;
    EXPECT_EQ(ArrowArrayViewSetArray(&view, &array, &error), NANOARROW_OK) << error.message;
    out.batch_rows.push_back(array.length);
    for (int64_t r = 0; r < array.length; ++r) {
      // The Unsafe getters check neither bounds nor nulls. The loop keeps r inside the batch, and
      // children 0 and 1 are "n" and "t" in the order of kNames.
      out.n.push_back(ArrowArrayViewGetDoubleUnsafe(view.children[0], r));
      const ArrowStringView s = ArrowArrayViewGetStringUnsafe(view.children[1], r);
      // The view points into the array's buffers, so the text is copied before the array is
      // released below.
      out.t.emplace_back(s.data, static_cast<std::size_t>(s.size_bytes));
    }
    array.release(&array);
  }
  ArrowArrayViewReset(&view);
  schema.release(&schema);
  stream.release(&stream);
  return out;
}

// Each pair is a first value and a count, not a first and a last: {{0, 14}, {100, 2}} gives 0 to
// 13, then 100 and 101.
std::vector<double> numbered(std::vector<std::pair<int, int>> ranges) {
  std::vector<double> out;
  for (auto [first, count] : ranges)
    for (int i = first; i < first + count; ++i) out.push_back(i);
  return out;
}

class ArrowFile : public ::testing::Test {
 protected:
  // Calls within one test share a folder, since its name is built from the seed and the test's
  // name. The folder is made here, but not the file.
  std::string path(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("veltadex-arrow-file-" +
                      std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    dirs_.push_back(dir);
    return (dir / name).string();
  }
  ~ArrowFile() override {
    // A folder listed twice does no harm, as remove_all on a path already gone is not an error.
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir);
  }
  std::vector<std::filesystem::path> dirs_;
};

TEST_F(ArrowFile, WritesBatchesInPageOrderWithoutFailedPages) {
  for (std::size_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const std::string out = path("rows.arrows");
    // Page 2 is cut short and must fail by itself; the good pages hold 5, 3 and 6 rows.
    const std::vector<std::string> pages = {page_of(0, 5), page_of(5, 3), "[{", page_of(8, 6)};
    PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
    reader.write_into(out, 4);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      reader.queue(bytes_of(pages[i]), "p" + std::to_string(i), "");
      // Starting after every page lets conversion begin while later pages are still being queued,
      // so page order cannot rest on all pages being known at once.
      reader.start(threads);
    }
    reader.wait({}, {});
    ASSERT_EQ(reader.failures().size(), 1u);
    EXPECT_EQ(reader.failures()[0].page, 2u);
    // Given again: its rows come after those written.
    const std::string fixed = page_of(100, 2);
    reader.replace(2, bytes_of(fixed), "");
    reader.start(threads);
    reader.wait({}, {});
    const FileSummary summary = reader.close_file();
    EXPECT_EQ(summary.failure, "");
    EXPECT_EQ(summary.rows, 16u);
    EXPECT_EQ(summary.pages, 4u);
    EXPECT_EQ(summary.replaced, std::vector<std::size_t>{2});
    // Both rounds use the same path, so this would also fail if the second round appended to the
    // first one's file.
    EXPECT_EQ(summary.bytes, std::filesystem::file_size(out));
    const FileRead read = read_back(out);
    EXPECT_EQ(read.names, kNames);
    // The first 14 rows fill three batches of 4 and leave 2 over. Those wait for the replacement's
    // 2 rows, which complete the fourth batch, so batches pay no heed to page borders.
    EXPECT_EQ(read.batch_rows, (std::vector<std::int64_t>{4, 4, 4, 4}));
    EXPECT_EQ(read.n, numbered({{0, 14}, {100, 2}}));
    EXPECT_EQ(read.t.front(), "row 0");
    EXPECT_EQ(read.t.back(), "row 101");
    // Closed: the same summary again, and no more pages.
    EXPECT_EQ(reader.close_file().rows, 16u);
    EXPECT_THROW(reader.queue(bytes_of(fixed), "", ""), UsageError);
  }
}

TEST_F(ArrowFile, NoRowsIsTheSchemaAndTheEndMarker) {
  const std::string out = path("empty.arrows");
  PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
  reader.write_into(out, 10);
  // Nothing was queued or started, so this wait must return at once instead of waiting for a page.
  reader.wait({}, {});
  EXPECT_EQ(reader.close_file().rows, 0u);
  const FileRead read = read_back(out);
  EXPECT_EQ(read.names, kNames);
  EXPECT_TRUE(read.batch_rows.empty());
}

TEST_F(ArrowFile, ReadsPageFilesAndFailsTheMissingOneByName) {
  // The name "x" is never used as a file; the call is made for the folder it creates.
  const std::string dir = std::filesystem::path(path("x")).parent_path().string();
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir + "/page" + std::to_string(i) + ".json");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // page file before the reader opens it.
    std::ofstream(files.back(), std::ios::binary) << page_of(10 * i, 3);
  }
  const std::string missing = dir + "/missing.json";
  const std::string out = path("files.arrows");
  PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
  reader.write_into(out, 100);
  reader.queue_file(files[0], 0, "a");
  reader.queue_file(missing, 0, "b");
  reader.queue_file(files[1], 0, "c");
  reader.queue_file(files[2], 0, "d");
  reader.start(2);
  reader.wait({}, {});
  const std::vector<PageFailure> failures = reader.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].page, 1u);
  EXPECT_EQ(failures[0].label, "b");
  EXPECT_NE(failures[0].reason.find("'" + missing + "'"), std::string::npos) << failures[0].reason;
  EXPECT_NE(failures[0].reason.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(reader.drop_failed(), std::vector<std::size_t>{1});
  const FileSummary summary = reader.close_file();
  EXPECT_EQ(summary.dropped, std::vector<std::size_t>{1});
  // Nine rows never fill a batch of 100, so they arrive as one short batch, with the dropped page
  // leaving no gap.
  EXPECT_EQ(read_back(out).n, numbered({{0, 3}, {10, 3}, {20, 3}}));
}

TEST_F(ArrowFile, AFileThatCannotBeMadeIsAFailureNamingIt) {
  // path() creates only the test's own folder, so the parent of rows.arrows does not exist and
  // opening it must fail.
  const std::string out = path("missing-folder") + "/rows.arrows";
  PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
  try {
    reader.write_into(out, 10);
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("'" + out + "'"), std::string::npos) << f.what();
    EXPECT_NE(std::string(f.what()).find("No such file or directory"), std::string::npos);
  }
  EXPECT_FALSE(reader.writes_file());
}

// A full disk (the system's /dev/full where there is one, and an injected
// ENOSPC part-way): told by close_file, with what reached the file.
TEST_F(ArrowFile, AWriteFailureIsToldWithWhatReachedTheFile) {
  const std::string page = page_of(0, 10);
  if (std::filesystem::exists("/dev/full")) {
    PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
    reader.write_into("/dev/full", 4);
    reader.queue(bytes_of(page), "", "");
    reader.start(1);
    reader.wait({}, {});
    const FileSummary summary = reader.close_file();
    EXPECT_NE(summary.failure.find("'/dev/full'"), std::string::npos) << summary.failure;
    EXPECT_NE(summary.failure.find("No space left on device"), std::string::npos);
    EXPECT_TRUE(reader.file_status().closed);
  }
  const std::string out = path("full.arrows");
  PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
  reader.write_into(out, 4);
  // Set after write_into, so that the writes counted are those of the first batch.
  ArrowFileWriter::fail_write_after(2);  // one batch's two writes, then a full disk
  reader.queue(bytes_of(page), "", "");
  reader.start(1);
  reader.wait({}, {});
  const FileSummary summary = reader.close_file();
  // The setting is static and would otherwise carry over to writers in later tests.
  ArrowFileWriter::fail_write_after(-1);
  EXPECT_NE(summary.failure.find("No space left on device"), std::string::npos) << summary.failure;
  EXPECT_EQ(summary.rows, 4u);
  // Only 4 of the page's 10 rows got out, and a page counts once all its rows are written.
  EXPECT_EQ(summary.pages, 0u);
  EXPECT_EQ(reader.file_status().failure, summary.failure);
}

// Without a thread for writing (or any thread), the converting thread, or
// the wait, writes the batches itself.
TEST_F(ArrowFile, WritesWithoutThreadsOfItsOwn) {
  // With 1 only the first thread start fails and later ones may succeed; 1000 is more than the
  // reader tries, so no thread runs at all.
  for (int failing : {1, 1000}) {
    SCOPED_TRACE(failing);
    const std::string out = path("threads" + std::to_string(failing) + ".arrows");
    const std::vector<std::string> pages = {page_of(0, 7), page_of(7, 7)};
    PageReader::fail_next_thread_starts(failing);
    PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
    reader.write_into(out, 5);
    for (const std::string& p : pages) reader.queue(bytes_of(p), "", "");
    reader.start(1);
    reader.wait({}, {});
    PageReader::fail_next_thread_starts(0);
    EXPECT_EQ(reader.close_file().rows, 14u);
    const FileRead read = read_back(out);
    // The second batch crosses the page border: rows 5 and 6 come from the first page, 7 to 9 from
    // the second.
    EXPECT_EQ(read.batch_rows, (std::vector<std::int64_t>{5, 5, 4}));
    EXPECT_EQ(read.n, numbered({{0, 14}}));
  }
}

}  // namespace
}  // namespace veltadex

namespace veltadex {
namespace {

// Pages in flight stay few: with more than a few waiting, the next add waits
// for room, converting them itself where no thread starts; its poll may stop
// it, and then nothing has changed.
TEST(PageReaderRoom, AnAddWaitsWhileTooManyPagesWait) {
  std::vector<std::string> pages;
  for (int i = 0; i < 20; ++i) pages.push_back(page_of(10 * i, 10));
  PageReader::fail_next_thread_starts(1000);
  PageReader reader(kNames, kTypes, "", tz::utc_zone(), "UTC");
  for (const std::string& p : pages) reader.queue(bytes_of(p), "", "");
  reader.start(1);
  // No thread could start, so all 20 pages are still waiting, which makes the counts below exact.
  EXPECT_EQ(reader.status().converting, 20u);
  const Poll stop = [] { throw Interrupted(); };
  EXPECT_THROW(reader.wait_for_room(stop), Interrupted);
  EXPECT_EQ(reader.status().converting, 20u);
  EXPECT_EQ(reader.status().rows_held, 0u);
  reader.wait_for_room({});
  const ReaderStatus room = reader.status();
  // How many pages must be converted to make room is left open; the test asks only that some were.
  EXPECT_LT(room.converting, 20u);
  EXPECT_GT(room.rows_held, 0u);
  reader.wait({}, {});
  PageReader::fail_next_thread_starts(0);
  // All 20 pages of 10 rows are held, so the interrupted attempt neither lost nor repeated a page.
  EXPECT_EQ(reader.status().rows_held, 200u);
}

}  // namespace
}  // namespace veltadex
