// Columns as Arrow batches, read back through nanoarrow's array views: the
// types, nulls and values of every kind, WKB bytes, the stream's lifecycle,
// and builds that fail part-way.
#include "core/arrow_batch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/na.h"
#include "core/convert.h"
#include "tz/zone.h"

namespace veltadex {
namespace {

const std::vector<std::string> kNames = {"b", "n", "f", "g", "t", "u", "pt", "l", "pg", "loc"};
const std::vector<std::string> kTypes = {
    "boolean", "number",  "fixed_timestamp", "floating_timestamp", "text", "url", "point",
    "line",    "polygon", "location"};

// Row 0 full, row 1 missing or unreadable everywhere, row 2 empty values.
const char kPage[] =
    R"([{"b":true,"n":"12.5","f":"2024-01-15T10:30:00.123Z","g":"2024-03-10T02:30:00.000",)"
    R"("t":"caf\u00e9","u":{"url":"https://x.org","description":"X"},)"
    R"("pt":{"type":"Point","coordinates":[-87.62,41.88]},)"
    R"("l":{"type":"LineString","coordinates":[[0,0],[1,1]]},)"
    R"("pg":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},)"
    R"("loc":{"latitude":"41.88","longitude":"-87.62","human_address":"{\"city\":\"Chicago\"}"}},)"
    R"({"b":"x","n":null,"f":"bad","u":"plain"},)"
    R"({"b":false,"n":"nan","t":"","l":{"coordinates":[]},"pg":{"coordinates":[]}}])";

std::vector<SharedChunks> convert(const std::vector<std::string>& pages) {
  std::vector<PageBytes> spans;
  for (const std::string& p : pages)
    spans.emplace_back(std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
  ConversionHooks hooks;
  hooks.time_zone = []() -> const tz::TimeZone& { return *tz::find_time_zone("America/Chicago"); };
  std::vector<SharedChunks> columns;
  for (Column& column : convert_pages(spans, kNames, kTypes, "https://h/api/views/x", hooks))
    columns.push_back(share_chunks(std::move(column)));
  return columns;
}

// kPage with a number of its own in the first row, so that batches of
// different rows differ.
std::vector<std::string> numbered_pages(int count) {
  std::vector<std::string> pages;
  for (int i = 0; i < count; ++i) {
    std::string page = kPage;
    page.replace(page.find("12.5"), 4, std::to_string(i));
    pages.push_back(page);
  }
  return pages;
}

// The pages converted one by one: every chunk has an owner of its own, as
// the parts of a reader do.
std::vector<SharedChunks> convert_apart(const std::vector<std::string>& pages) {
  std::vector<SharedChunks> columns(kNames.size());
  for (const std::string& page : pages) {
    std::vector<SharedChunks> part = convert({page});
    for (std::size_t c = 0; c < columns.size(); ++c)
      columns[c].insert(columns[c].end(), part[c].begin(), part[c].end());
  }
  return columns;
}

struct Batch {
  ArrowSchema schema{};
  ArrowArray array{};
  ArrowArrayView view{};
  ~Batch() {
    ArrowArrayViewReset(&view);
    if (array.release) array.release(&array);
    if (schema.release) schema.release(&schema);
  }
};

void read_back(Batch& b) {
  ArrowError error;
  ASSERT_EQ(ArrowArrayViewInitFromSchema(&b.view, &b.schema, &error), NANOARROW_OK)
      << error.message;
  ASSERT_EQ(ArrowArrayViewSetArray(&b.view, &b.array, &error), NANOARROW_OK) << error.message;
  ASSERT_EQ(ArrowArrayViewValidate(&b.view, NANOARROW_VALIDATION_LEVEL_FULL, &error), NANOARROW_OK)
      << error.message;
}

std::string text_at(const ArrowArrayView* view, std::int64_t i) {
  ArrowStringView s = ArrowArrayViewGetStringUnsafe(view, i);
  return std::string(s.data, static_cast<std::size_t>(s.size_bytes));
}

std::string metadata_value(const char* metadata, const char* key) {
  ArrowStringView value{nullptr, 0};
  EXPECT_EQ(ArrowMetadataGetValue(metadata, ArrowCharView(key), &value), NANOARROW_OK);
  return value.data ? std::string(value.data, static_cast<std::size_t>(value.size_bytes)) : "";
}

TEST(ArrowBatch, EveryKindHasItsTypeNullsAndValues) {
  const std::vector<SharedChunks> columns = convert({kPage});
  Batch b;
  batch_schema(kNames, columns, batch_layout(columns, "America/Chicago"), &b.schema);
  batch_array(columns, 0, 3, b.schema, &b.array);
  read_back(b);
  ASSERT_EQ(b.array.length, 3);

  // Format strings: the types and zones the schema promises.
  const char* formats[] = {"b", "g", "tsm:UTC", "tsm:America/Chicago", "u", "+s", "z",
                           "z", "z", "+s"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_STREQ(b.schema.children[i]->format, formats[i]) << kNames[i];
    EXPECT_STREQ(b.schema.children[i]->name, kNames[i].c_str());
  }
  ArrowArrayView* const* c = b.view.children;

  // Logical: true, NA, false.
  EXPECT_EQ(ArrowArrayViewGetIntUnsafe(c[0], 0), 1);
  EXPECT_TRUE(ArrowArrayViewIsNull(c[0], 1));
  EXPECT_EQ(ArrowArrayViewGetIntUnsafe(c[0], 2), 0);
  EXPECT_FALSE(ArrowArrayViewIsNull(c[0], 2));

  // Number: R's NA is null, "nan" a NaN value.
  EXPECT_EQ(ArrowArrayViewGetDoubleUnsafe(c[1], 0), 12.5);
  EXPECT_TRUE(ArrowArrayViewIsNull(c[1], 1));
  EXPECT_FALSE(ArrowArrayViewIsNull(c[1], 2));
  EXPECT_TRUE(std::isnan(ArrowArrayViewGetDoubleUnsafe(c[1], 2)));
  EXPECT_EQ(c[1]->null_count, 1);

  // Timestamps in milliseconds (the reader drops fractions of a second); the floating
  // one is the instant its wall clock shows in the reader's zone (02:30 on
  // that day does not exist in Chicago: the reader's rule decides it).
  EXPECT_EQ(ArrowArrayViewGetIntUnsafe(c[2], 0), 1705314600000);
  EXPECT_TRUE(ArrowArrayViewIsNull(c[2], 1));
  EXPECT_EQ(ArrowArrayViewGetIntUnsafe(c[3], 0) % 1000, 0);
  EXPECT_TRUE(ArrowArrayViewIsNull(c[3], 2));

  // Texts: UTF-8 as read, empty text distinct from missing.
  EXPECT_EQ(text_at(c[4], 0), "caf\xc3\xa9");
  EXPECT_TRUE(ArrowArrayViewIsNull(c[4], 1));
  EXPECT_FALSE(ArrowArrayViewIsNull(c[4], 2));
  EXPECT_EQ(text_at(c[4], 2), "");

  // Url: a struct of two texts.
  EXPECT_STREQ(b.schema.children[5]->children[0]->name, "url");
  EXPECT_STREQ(b.schema.children[5]->children[1]->name, "description");
  EXPECT_EQ(text_at(c[5]->children[0], 0), "https://x.org");
  EXPECT_EQ(text_at(c[5]->children[1], 0), "X");
  EXPECT_TRUE(ArrowArrayViewIsNull(c[5]->children[0], 1));  // a bare text is no link

  // Geometry: geoarrow.wkb with its CRS; missing is null, empty is an empty.
  for (std::size_t i : {6, 7, 8}) {
    EXPECT_EQ(metadata_value(b.schema.children[i]->metadata, "ARROW:extension:name"),
              "geoarrow.wkb");
    EXPECT_NE(metadata_value(b.schema.children[i]->metadata, "ARROW:extension:metadata")
                  .find("EPSG:4326"),
              std::string::npos);
  }
  std::string point;
  append_wkb(point, Position{-87.62, 41.88});
  ArrowBufferView wkb = ArrowArrayViewGetBytesUnsafe(c[6], 0);
  ASSERT_EQ(static_cast<std::size_t>(wkb.size_bytes), point.size());
  EXPECT_EQ(std::memcmp(wkb.data.data, point.data(), point.size()), 0);
  EXPECT_EQ(point.size(), 21u);
  EXPECT_TRUE(ArrowArrayViewIsNull(c[6], 1));
  EXPECT_TRUE(ArrowArrayViewIsNull(c[7], 1));
  // An empty line: header and a zero count; an empty polygon: no rings.
  EXPECT_EQ(ArrowArrayViewGetBytesUnsafe(c[7], 2).size_bytes, 9);
  EXPECT_EQ(ArrowArrayViewGetBytesUnsafe(c[8], 2).size_bytes, 9);
  // Line [[0,0],[1,1]]: 1 + 4 + 4 + 2 * 16 bytes.
  EXPECT_EQ(ArrowArrayViewGetBytesUnsafe(c[7], 0).size_bytes, 41);

  // Location: its point and four texts.
  ASSERT_EQ(b.schema.children[9]->n_children, 5);
  EXPECT_STREQ(b.schema.children[9]->children[0]->name, "point");
  EXPECT_EQ(metadata_value(b.schema.children[9]->children[0]->metadata, "ARROW:extension:name"),
            "geoarrow.wkb");
  EXPECT_EQ(text_at(c[9]->children[2], 0), "Chicago");
  EXPECT_FALSE(ArrowArrayViewIsNull(c[9]->children[0], 0));
}

TEST(ArrowBatch, WkbOfEachShape) {
  auto bytes = [](auto write) {
    std::string out;
    write(out);
    return out;
  };
  const Path path = {{0, 0}, {1, 2}};
  // Headers: byte order 1 (little endian here), then the type code.
  const std::string mp = bytes([&](std::string& o) { append_wkb_line(o, path, true); });
  ASSERT_EQ(mp.size(), 9u + 2 * 21u);
  EXPECT_EQ(mp[0], 1);
  EXPECT_EQ(mp[1], 4);
  EXPECT_EQ(mp[5], 2);
  EXPECT_EQ(mp[10], 1);  // each member is a whole point
  const std::string ml = bytes([&](std::string& o) { append_wkb_polygon(o, {path, path}, true); });
  EXPECT_EQ(ml[1], 5);
  EXPECT_EQ(ml.size(), 9u + 2 * (9u + 32u));
  const std::string mpg = bytes([&](std::string& o) { append_wkb_multipolygon(o, {{path}, {}}); });
  EXPECT_EQ(mpg[1], 6);
  EXPECT_EQ(mpg.size(), 9u + (9u + 4u + 32u) + 9u);
  // The empty point: NaN coordinates.
  const std::string empty = bytes([](std::string& o) {
    append_wkb(o, Position{std::nan(""), std::nan("")});
  });
  double x;
  std::memcpy(&x, empty.data() + 5, 8);
  EXPECT_TRUE(std::isnan(x));
}

TEST(ArrowBatch, NoRowsKeepTheSchemaAndAllNullColumnsTheirType) {
  const std::vector<SharedChunks> none = convert({"[]"});
  Batch b;
  batch_schema(kNames, none, batch_layout(none, "UTC"), &b.schema);
  batch_array(none, 0, 0, b.schema, &b.array);
  read_back(b);
  EXPECT_EQ(b.array.length, 0);
  EXPECT_STREQ(b.schema.children[1]->format, "g");

  const std::vector<SharedChunks> nulls = convert({R"([{},{}])"});
  Batch n;
  batch_schema(kNames, nulls, batch_layout(nulls, "UTC"), &n.schema);
  batch_array(nulls, 0, 2, n.schema, &n.array);
  read_back(n);
  EXPECT_STREQ(n.schema.children[2]->format, "tsm:UTC");
  EXPECT_EQ(n.view.children[1]->null_count, 2);
  EXPECT_EQ(n.view.children[6]->null_count, 2);
}

TEST(ArrowBatch, RowRangesCrossChunks) {
  // Three pages, three chunks: rows 2..7 take the end of the first, all of
  // the second and the start of the third.
  const std::string p = R"([{"n":"0"},{"n":"1"},{"n":"2"}])";
  const std::string q = R"([{"n":"3"},{"n":"4"},{"n":"5"}])";
  const std::string r = R"([{"n":"6"},{"n":"7"},{"n":"8"}])";
  const std::vector<SharedChunks> columns = convert({p, q, r});
  ASSERT_EQ(columns[1].size(), 3u);
  Batch b;
  batch_schema(kNames, columns, batch_layout(columns, "UTC"), &b.schema);
  batch_array(columns, 2, 8, b.schema, &b.array);
  read_back(b);
  ASSERT_EQ(b.array.length, 6);
  for (std::int64_t i = 0; i < 6; ++i)
    EXPECT_EQ(ArrowArrayViewGetDoubleUnsafe(b.view.children[1], i), static_cast<double>(i + 2));
}

TEST(ArrowBatch, StreamHandsOutEveryRowOnceAndReleasesCleanly) {
  std::vector<std::string> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(kPage);
  std::vector<SharedChunks> columns = convert(pages);
  const BatchLayout layout = batch_layout(columns, "UTC");
  ArrowArrayStream stream{};
  make_batch_stream(kNames, std::move(columns), layout, 6, &stream);

  ArrowSchema schema{};
  ASSERT_EQ(stream.get_schema(&stream, &schema), NANOARROW_OK);
  EXPECT_EQ(schema.n_children, static_cast<std::int64_t>(kNames.size()));
  schema.release(&schema);

  std::vector<std::int64_t> lengths;
  for (;;) {
    ArrowArray array{};
    ASSERT_EQ(stream.get_next(&stream, &array), NANOARROW_OK) << stream.get_last_error(&stream);
    if (!array.release) break;
    lengths.push_back(array.length);
    array.release(&array);
  }
  // Chunks of 3 rows gathered to at least 6: 6, 6, 3.
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{6, 6, 3}));
  ArrowArray after{};
  ASSERT_EQ(stream.get_next(&stream, &after), NANOARROW_OK);
  EXPECT_EQ(after.release, nullptr);

  // A released stream answers every callback with an error, releases again
  // as a no-op, and tells no error text.
  auto release = stream.release;
  auto get_next = stream.get_next;
  auto last_error = stream.get_last_error;
  release(&stream);
  EXPECT_EQ(stream.release, nullptr);
  release(&stream);
  EXPECT_EQ(get_next(&stream, &after), EINVAL);
  EXPECT_EQ(last_error(&stream), nullptr);
}

// Equal lengths, nulls and buffer bytes, children included.
void expect_same_view(const ArrowArrayView* a, const ArrowArrayView* b, const std::string& at) {
  ASSERT_EQ(a->length, b->length) << at;
  EXPECT_EQ(a->null_count, b->null_count) << at;
  for (int i = 0; i < NANOARROW_MAX_FIXED_BUFFERS; ++i) {
    const ArrowBufferView x = a->buffer_views[i], y = b->buffer_views[i];
    ASSERT_EQ(x.size_bytes, y.size_bytes) << at << " buffer " << i;
    ASSERT_EQ(x.data.data == nullptr, y.data.data == nullptr) << at << " buffer " << i;
    if (x.size_bytes > 0 && x.data.data) {
      EXPECT_EQ(std::memcmp(x.data.data, y.data.data, static_cast<std::size_t>(x.size_bytes)), 0)
          << at << " buffer " << i;
    }
  }
  ASSERT_EQ(a->n_children, b->n_children) << at;
  for (std::int64_t i = 0; i < a->n_children; ++i)
    expect_same_view(a->children[i], b->children[i], at + "/" + std::to_string(i));
}

// Rows [begin, end) built afresh, as the reference a later build must match.
void build(Batch& b, const std::vector<SharedChunks>& columns, std::size_t begin, std::size_t end) {
  batch_schema(kNames, columns, batch_layout(columns, "UTC"), &b.schema);
  batch_array(columns, begin, end, b.schema, &b.array);
  read_back(b);
}

TEST(ArrowBatch, FailedBuildLeavesOutputAndChunksAsTheyWere) {
  const std::string p = R"([{"n":"0","t":"a"},{"n":"1"},{"n":"2","t":"c"}])";
  const std::string q = R"([{"n":"3","t":"d"},{"n":"4","t":"e"},{"n":"5"}])";
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::size_t begin, end;
    int failures;
  } cases[] = {
      {"every kind", {kPage}, 0, 3, 1},
      {"across chunks", {p, q}, 2, 5, 1},
      {"no rows", {"[]"}, 0, 0, 1},
      {"two failures in a row", {kPage, p}, 1, 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SharedChunks> columns = convert(c.pages);
    Batch expected;
    build(expected, columns, c.begin, c.end);

    Batch again;
    batch_schema(kNames, columns, batch_layout(columns, "UTC"), &again.schema);
    fail_next_batch_builds(c.failures);
    for (int i = 0; i < c.failures; ++i) {
      std::memset(&again.array, 0xA5, sizeof again.array);
      try {
        batch_array(columns, c.begin, c.end, again.schema, &again.array);
        ADD_FAILURE() << "the build did not fail";
      } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "Arrow batch: injected failure");
      }
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&again.array);
      for (std::size_t k = 0; k < sizeof again.array; ++k) ASSERT_EQ(bytes[k], 0xA5) << k;
    }
    again.array = ArrowArray{};
    batch_array(columns, c.begin, c.end, again.schema, &again.array);
    read_back(again);
    expect_same_view(&again.view, &expected.view, "batch");
  }
}

TEST(ArrowBatch, StreamRetriesAFailedBatch) {
  const std::vector<SharedChunks> columns = convert_apart(numbered_pages(5));
  ArrowArrayStream stream{};
  make_batch_stream(kNames, columns, batch_layout(columns, "UTC"), 6, &stream);

  // The second batch fails twice, after the first has let go of its chunks.
  const std::size_t cuts[] = {0, 6, 12, 15};
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    SCOPED_TRACE(k);
    if (k == 1) {
      fail_next_batch_builds(2);
      for (int i = 0; i < 2; ++i) {
        ArrowArray failed{};
        EXPECT_EQ(stream.get_next(&stream, &failed), EINVAL);
        EXPECT_EQ(failed.release, nullptr);
        ASSERT_NE(stream.get_last_error(&stream), nullptr);
        EXPECT_STREQ(stream.get_last_error(&stream), "Arrow batch: injected failure");
      }
    }
    Batch got;
    ASSERT_EQ(stream.get_schema(&stream, &got.schema), NANOARROW_OK);
    ASSERT_EQ(stream.get_next(&stream, &got.array), NANOARROW_OK) << stream.get_last_error(&stream);
    ASSERT_NE(got.array.release, nullptr);
    read_back(got);
    Batch expected;
    build(expected, columns, cuts[k], cuts[k + 1]);
    expect_same_view(&got.view, &expected.view, "batch");
  }
  ArrowArray end{};
  ASSERT_EQ(stream.get_next(&stream, &end), NANOARROW_OK);
  EXPECT_EQ(end.release, nullptr);
  stream.release(&stream);
}

TEST(ArrowBatch, StreamFreesTheOwnersOfHandedOutChunks) {
  std::vector<SharedChunks> columns = convert_apart(numbered_pages(5));
  std::vector<std::vector<std::weak_ptr<const ColumnBuffer>>> chunks;
  for (const SharedChunks& column : columns) {
    ASSERT_EQ(column.size(), 5u);
    chunks.emplace_back(column.begin(), column.end());
  }
  ArrowArrayStream stream{};
  const BatchLayout layout = batch_layout(columns, "UTC");
  make_batch_stream(kNames, std::move(columns), layout, 6, &stream);

  // Batches of 6, 6 and 3 rows over chunks of 3: each batch lets go of the
  // chunks it finished, but a column's last chunk stays for its kind.
  const std::vector<bool> alive_after[] = {
      {false, false, true, true, true},
      {false, false, false, false, true},
      {false, false, false, false, true},
  };
  std::vector<Batch> batches(std::size(alive_after));
  for (std::size_t k = 0; k < batches.size(); ++k) {
    ASSERT_EQ(stream.get_next(&stream, &batches[k].array), NANOARROW_OK);
    ASSERT_NE(batches[k].array.release, nullptr);
    for (std::size_t c = 0; c < chunks.size(); ++c)
      for (std::size_t i = 0; i < chunks[c].size(); ++i)
        EXPECT_EQ(!chunks[c][i].expired(), alive_after[k][i])
            << "batch " << k << ", column " << kNames[c] << ", chunk " << i;
  }
  ASSERT_EQ(stream.get_schema(&stream, &batches[0].schema), NANOARROW_OK);
  stream.release(&stream);
  for (const auto& column : chunks)
    for (const auto& chunk : column) EXPECT_TRUE(chunk.expired());

  // The batches own their rows: they read back whole after every chunk is gone.
  for (std::size_t k = 0; k < batches.size(); ++k) {
    if (k > 0) {
      ASSERT_EQ(ArrowSchemaDeepCopy(&batches[0].schema, &batches[k].schema), NANOARROW_OK);
    }
    read_back(batches[k]);
    EXPECT_EQ(text_at(batches[k].view.children[4], 0), "caf\xc3\xa9");
  }
}

TEST(ArrowBatch, AColumnWithoutChunksFailsInsteadOfCrashing) {
  std::vector<SharedChunks> columns = convert({kPage});
  columns[3].clear();
  const BatchLayout layout = batch_layout(convert({kPage}), "UTC");
  Batch b;
  batch_schema(kNames, convert({kPage}), layout, &b.schema);
  ArrowArrayStream stream{};
  EXPECT_THROW(batch_layout(columns, "UTC"), Failure);
  EXPECT_THROW(batch_cuts(columns[3], 1), Failure);
  EXPECT_THROW(batch_schema(kNames, columns, layout, &b.schema), Failure);
  EXPECT_THROW(batch_array(columns, 0, 0, b.schema, &b.array), Failure);
  EXPECT_THROW(make_batch_stream(kNames, columns, layout, 1, &stream), Failure);
  EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
}  // namespace veltadex
