/*
 * Turns chunked column buffers into Arrow schemas, struct arrays and a stream of batches by way of
 * nanoarrow, with geometries written as WKB. A layout fixed over whole columns decides the offset
 * widths and the floating zone. The schema comes from that layout and each column's first chunk,
 * and every array is then built against the schema, so all three must come from the same columns.
 * Most rows are written straight into reserved buffers, with lengths and null counts set by hand
 * afterwards. Helpers report errors by throwing; the stream's C callbacks turn the exceptions from
 * building a batch into errno codes and a kept message.
 */
#include "core/arrow_batch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/failure.h"
#include "base/huge_pages.h"
#include "base/overload.h"

namespace veltadex {

namespace {

// A nanoarrow call that failed, with its errno code: a stream returns that
// code, so that running out of memory is told as ENOMEM.
class ArrowCallFailure : public Failure {
 public:
  ArrowCallFailure(const std::string& message, int code) : Failure(message), code(code) {}
  int code;
};

// For nanoarrow calls that give only an errno code: `what` names the step in the message, and the
// code travels on in the exception so that the stream can return it.
void check(ArrowErrorCode code, const char* what) {
  if (code != NANOARROW_OK)
    throw ArrowCallFailure(
        std::string("Arrow batch: ") + what + " failed (" + std::strerror(code) + ")", code);
}

// For calls that also fill an ArrowError, whose text says more than strerror would.
void check(ArrowErrorCode code, const char* what, ArrowError& error) {
  if (code != NANOARROW_OK)
    throw ArrowCallFailure(
        std::string("Arrow batch: ") + what + " failed: " + ArrowErrorMessage(&error), code);
}

// The column's first chunk, which gives its kind; checks the column's
// chunks once for the functions that read them.
const ColumnBuffer& first_chunk(const SharedChunks& column) {
  // A column's kind is known only from the buffer its first chunk holds, so even a column of no
  // rows needs one chunk.
  if (column.empty()) throw Failure("Arrow batch: a column without chunks");
  for (const auto& chunk : column)
    if (!chunk) throw Failure("Arrow batch: a column with a null chunk");
  return *column.front();
}

// Must run before build_batch on columns that have not been through batch_schema: column_rows and
// for_rows dereference chunks without looking.
void check_columns(std::span<const SharedChunks> columns) {
  for (const SharedChunks& column : columns) first_chunk(column);
}

// How many coming batch builds are still to fail, shared by all threads; build_batch takes at most
// one per call.
std::atomic<int> injected_failures{0};

// Spends one injected failure, if any is left.
void take_injected_failure() {
  // A failed exchange reloads `left`, so the loop ends either with this thread having taken one,
  // `left` still holding the old positive count, or with none to take. Two builds at once cannot
  // spend the same one.
  int left = injected_failures.load(std::memory_order_relaxed);
  while (left > 0 &&
         !injected_failures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left > 0) throw Failure("Arrow batch: injected failure");
}

// Owns a schema or array until it is handed over.
template <class T>
struct Owned {
  // Zeroed, so `release` is null and the destructor does nothing until a call has filled the
  // value.
  T value{};
  ~Owned() {
    if (value.release) value.release(&value);
  }
  T* get() { return &value; }
  // Arrow's structs may be moved by copying their bytes, provided the source is marked released;
  // without the null below, both copies would free the same memory.
  void move_to(T* out) {
    std::memcpy(out, &value, sizeof(T));
    value.release = nullptr;
  }
};

// The buffer in a text column's chunk that holds the text member.
template <class B>
using TextsOf = TextColumn B::*;

// ---------------------------------------------------------------- schema

void set_name(ArrowSchema* schema, std::string_view name) {
  // nanoarrow wants a NUL-terminated name, which a string_view does not promise; the temporary
  // string lasts until the call has made its own copy.
  check(ArrowSchemaSetName(schema, std::string(name).c_str()), "naming a field");
}

// The width chosen here is binding for the rows: text_rows finds it again in the array made from
// this schema.
void text_field(ArrowSchema* schema, std::string_view name, bool large) {
  check(ArrowSchemaSetType(schema, large ? NANOARROW_TYPE_LARGE_STRING : NANOARROW_TYPE_STRING),
        "a text field");
  set_name(schema, name);
}

// geoarrow's extension: WKB in a binary field, the coordinate reference
// system the sf columns carry (EPSG 4326, longitude first as in GeoJSON).
void wkb_field(ArrowSchema* schema, std::string_view name) {
  check(ArrowSchemaSetType(schema, NANOARROW_TYPE_BINARY), "a geometry field");
  set_name(schema, name);
  ArrowBuffer metadata;
  check(ArrowMetadataBuilderInit(&metadata, nullptr), "field metadata");
  // Frees the builder's buffer on every way out, a throwing check included. Setting the metadata
  // copies it, so the schema does not depend on this buffer.
  std::unique_ptr<ArrowBuffer, void (*)(ArrowBuffer*)> guard(&metadata, ArrowBufferReset);
  check(ArrowMetadataBuilderAppend(&metadata, ArrowCharView("ARROW:extension:name"),
                                   ArrowCharView("geoarrow.wkb")),
        "field metadata");
  check(ArrowMetadataBuilderAppend(
            &metadata, ArrowCharView("ARROW:extension:metadata"),
            ArrowCharView(R"({"crs":"EPSG:4326","crs_type":"authority_code"})")),
        "field metadata");
  check(ArrowSchemaSetMetadata(schema, reinterpret_cast<const char*>(metadata.data)),
        "field metadata");
}

// Children are laid out as the point, if there is one, then the texts in the order given.
// column_rows fills them by index, so a change of order here needs the same change there.
void struct_field(ArrowSchema* schema, std::string_view name,
                  std::initializer_list<std::string_view> texts, bool large, bool leading_point) {
  const std::size_t n = texts.size() + (leading_point ? 1 : 0);
  check(ArrowSchemaSetTypeStruct(schema, static_cast<std::int64_t>(n)), "a struct field");
  set_name(schema, name);
  std::size_t i = 0;
  if (leading_point) wkb_field(schema->children[i++], "point");
  for (std::string_view text : texts) text_field(schema->children[i++], text, large);
}

void column_field(ArrowSchema* schema, std::string_view name, const SharedChunks& column,
                  const BatchLayout& layout, bool large) {
  auto simple = [&](ArrowType type) {
    check(ArrowSchemaSetType(schema, type), "a field");
    set_name(schema, name);
  };
  auto timestamp = [&](const char* zone) {
    // Milliseconds, the unit timestamp_rows converts to; the two must change together.
    check(ArrowSchemaSetTypeDateTime(schema, NANOARROW_TYPE_TIMESTAMP, NANOARROW_TIME_UNIT_MILLI,
                                     zone),
          "a timestamp field");
    set_name(schema, name);
  };
  // Only the type of the first chunk's buffer matters here; its values are not read, so an empty
  // chunk serves as well.
  std::visit(Overload{
                 [&](const BooleanBuffer&) { simple(NANOARROW_TYPE_BOOL); },
                 [&](const NumberBuffer&) { simple(NANOARROW_TYPE_DOUBLE); },
                 [&](const FixedTimestampBuffer&) { timestamp("UTC"); },
                 [&](const FloatingTimestampBuffer&) {
                   timestamp(layout.floating_zone.empty() ? "UTC" : layout.floating_zone.c_str());
                 },
                 [&](const TextBuffer&) { text_field(schema, name, large); },
                 [&](const PhotoBuffer&) { text_field(schema, name, large); },
                 [&](const DocumentBuffer&) { text_field(schema, name, large); },
                 [&](const UrlBuffer&) {
                   struct_field(schema, name, {"url", "description"}, large, false);
                 },
                 [&](const LocationBuffer&) {
                   struct_field(schema, name, {"address", "city", "state", "zip"}, large, true);
                 },
                 [&](const BufferKind<PointBuffer, LineBuffer, MultiPointBuffer, PolygonBuffer,
                                      MultiLineBuffer, MultiPolygonBuffer> auto&) {
                   // All six geometry kinds share one field type; which kind a value is shows only
                   // in its own WKB header.
                   wkb_field(schema, name);
                 },
             },
             first_chunk(column));
}

// ---------------------------------------------------------------- rows

// Calls f(entry) for rows [begin, end) of one member sequence of the chunks.
template <class B, class T, class F>
void for_rows(const SharedChunks& column, std::size_t begin, std::size_t end, T B::*member, F&& f) {
  // `at` is the row the current chunk starts at. With chunks of 3 and 4 rows and the range [2, 5),
  // the first chunk gives its entry 2, then `at` is 3 and the second gives its entries 0 and 1. A
  // chunk wholly before `begin` gets lo >= hi and is passed over.
  std::size_t at = 0;
  for (const auto& chunk : column) {
    if (at >= end) break;
    // std::get throws if a later chunk is of another kind than B, so all chunks of a column must
    // be of the first one's kind.
    const T& seq = std::get<B>(*chunk).*member;
    const std::size_t n = seq.size();
    const std::size_t lo = begin > at ? begin : at;
    const std::size_t hi = end < at + n ? end : at + n;
    for (std::size_t i = lo; i < hi; ++i) f(seq[i - at]);
    at += n;
  }
}

// R's NA as the buffers hold it: a NaN whose low word is 1954, whatever its
// quiet bit (NaN values of other payloads stay values).
bool is_na_real(double v) {
  // 0x7FF00000000007A2 and its quiet form 0x7FF80000000007A2 both count as missing, since the low
  // word is 0x7A2, or 1954, in each; the plain quiet NaN 0x7FF8000000000000 has a low word of 0
  // and stays a value.
  return std::isnan(v) && (std::bit_cast<std::uint64_t>(v) & 0xFFFFFFFFu) == 1954;
}

// Needed wherever rows bypass nanoarrow's append calls, which would otherwise keep these two
// counts.
void finish_length(ArrowArray* array, std::size_t rows, std::int64_t nulls) {
  array->length = static_cast<std::int64_t>(rows);
  array->null_count = nulls;
}

// Fills a fresh array's validity bitmap a byte at a time; a column without
// nulls ends with none at all.
class Validity {
 public:
  Validity(ArrowArray* array, std::size_t rows)
      : array_(array), bitmap_(ArrowArrayValidityBitmap(array)) {
    // Room for every row is taken once, so push() writes without a check; it must not be called
    // more than `rows` times.
    check(ArrowBitmapReserve(bitmap_, static_cast<std::int64_t>(rows)), "room");
    out_ = bitmap_->buffer.data;
  }
  void push(bool valid) {
    // Arrow numbers bits from the lowest up: pushing true, false, true leaves binary 101, which is
    // 5, and one null.
    byte_ |= static_cast<std::uint8_t>(valid) << bit_;
    nulls_ += valid ? 0 : 1;
    if (++bit_ == 8) {
      *out_++ = byte_;
      byte_ = 0;
      bit_ = 0;
    }
    ++rows_;
  }
  void finish() {
    // The last byte may be partly filled; its unused high bits are zero. Ten rows take two bytes,
    // the second holding two bits.
    if (bit_ != 0) *out_++ = byte_;
    if (nulls_ == 0) {
      // Arrow reads an absent bitmap as all rows valid.
      ArrowBitmapReset(bitmap_);
    } else {
      // The bytes went in through a bare pointer, so the bitmap learns its sizes only here.
      bitmap_->buffer.size_bytes = out_ - bitmap_->buffer.data;
      bitmap_->size_bits = static_cast<std::int64_t>(rows_);
    }
    finish_length(array_, rows_, nulls_);
  }

 private:
  ArrowArray* array_;
  ArrowBitmap* bitmap_;
  std::uint8_t* out_;
  std::uint8_t byte_ = 0;
  // The next free bit of byte_, from 0 to 7 between pushes.
  int bit_ = 0;
  std::size_t rows_ = 0;
  std::int64_t nulls_ = 0;
};

// Room for `bytes` more in a buffer, written through the returned pointer;
// the size is set by `wrote`.
std::uint8_t* room(ArrowBuffer* buffer, std::size_t bytes) {
  // Reserving may move the block, so the address is taken afterwards, and it holds only until the
  // buffer grows again.
  check(ArrowBufferReserve(buffer, static_cast<std::int64_t>(bytes)), "room");
  return buffer->data + buffer->size_bytes;
}
// `end` is one past the last byte written; until this call the buffer does not count those bytes
// as its content.
void wrote(ArrowBuffer* buffer, const std::uint8_t* end) {
  buffer->size_bytes = end - buffer->data;
}

// Doubles as they are, with a validity bit per row; nulls keep R's NA bits
// underneath, which no reader looks at.
template <class B>
void double_rows(ArrowArray* array, const SharedChunks& column, std::size_t begin,
                 std::size_t end) {
  // In fixed-width arrays buffer 0 is the validity bitmap and buffer 1 the values.
  ArrowBuffer* data = ArrowArrayBuffer(array, 1);
  auto* out = reinterpret_cast<double*>(room(data, (end - begin) * sizeof(double)));
  Validity validity(array, end - begin);
  for_rows(column, begin, end, &B::values, [&](double v) {
    *out++ = v;
    validity.push(!is_na_real(v));
  });
  wrote(data, reinterpret_cast<std::uint8_t*>(out));
  validity.finish();
}

// Seconds since the epoch to whole milliseconds.
template <class B>
void timestamp_rows(ArrowArray* array, const SharedChunks& column, std::size_t begin,
                    std::size_t end) {
  ArrowBuffer* data = ArrowArrayBuffer(array, 1);
  auto* out = reinterpret_cast<std::int64_t*>(room(data, (end - begin) * sizeof(std::int64_t)));
  Validity validity(array, end - begin);
  for_rows(column, begin, end, &B::values, [&](double v) {
    // 1.2345678 seconds becomes 1234.5678 and is stored as 1235; llround takes halves away from
    // zero.
    const double ms = v * 1000.0;
    // NA, NaN and infinities fail the first test and become nulls over a stored 0. The bound lies
    // just under the largest 64-bit integer, about 9.223e18, because llround has no defined result
    // beyond the range.
    const bool valid = std::isfinite(ms) && std::fabs(ms) < 9.2e18;
    *out++ = valid ? std::llround(ms) : 0;
    validity.push(valid);
  });
  wrote(data, reinterpret_cast<std::uint8_t*>(out));
  validity.finish();
}

void boolean_rows(ArrowArray* array, const SharedChunks& column, std::size_t begin,
                  std::size_t end) {
  // Values are packed as bits, so this goes through nanoarrow's append calls, which also keep the
  // length, null count and bitmap; no Validity or finish_length is needed.
  check(ArrowArrayReserve(array, static_cast<std::int64_t>(end - begin)), "room");
  for_rows(column, begin, end, &BooleanBuffer::values, [&](int v) {
    // INT_MIN is how R stores a missing logical; any other nonzero value is true.
    check(v == INT_MIN ? ArrowArrayAppendNull(array, 1) : ArrowArrayAppendInt(array, v != 0),
          "a logical value");
  });
}

// Offsets (32 or 64 bits, as the field's type says) and one data buffer,
// both sized before the copy.
template <class Offset, class B>
void text_rows_as(ArrowArray* array, const SharedChunks& column, std::size_t begin, std::size_t end,
                  TextsOf<B> texts) {
  // A first pass over the texts, so that the second can copy without growing the buffer. Texts
  // that turn out missing for a NUL byte are counted too, so the sum is an upper bound.
  std::size_t bytes = 0;
  for_rows(column, begin, end, texts, [&](const TextRef& t) { bytes += t.view().size(); });
  // Checked before anything is written: past this limit the offsets would wrap. The 32-bit form
  // holds up to 2,147,483,647 bytes per batch.
  if (bytes > static_cast<std::size_t>(std::numeric_limits<Offset>::max()))
    throw Failure("Arrow batch: a text column's bytes pass what its offsets can address");
  ArrowBuffer* offsets = ArrowArrayBuffer(array, 1);
  ArrowBuffer* data = ArrowArrayBuffer(array, 2);
  // The first offset, 0, is already there.
  auto* next = reinterpret_cast<Offset*>(room(offsets, (end - begin) * sizeof(Offset)));
  std::uint8_t* out = room(data, bytes);
  // Offsets are distances from the start of the data, so `first` must be read after room(), which
  // may move the block.
  std::uint8_t* const first = data->data;
  Validity validity(array, end - begin);
  // Each row writes the end of its text, which is also the start of the next. "ab", missing, "c"
  // give the offsets 0, 2, 2, 3 and the validity 1, 0, 1.
  for_rows(column, begin, end, texts, [&](const TextRef& entry) {
    // A text with a NUL byte is missing, as in the R columns (an R string
    // cannot hold one), so that every batch converts back to R.
    const std::string_view t = entry.view();
    // The test for presence comes first because an absent entry's view has a null pointer, which
    // memchr must not be given.
    const bool present = entry.present() && std::memchr(t.data(), '\0', t.size()) == nullptr;
    // An empty text copies nothing and repeats the offset, as a missing one does; only the
    // validity bit tells them apart.
    if (present && !t.empty()) {
      std::memcpy(out, t.data(), t.size());
      out += t.size();
    }
    *next++ = static_cast<Offset>(out - first);
    validity.push(present);
  });
  wrote(offsets, reinterpret_cast<std::uint8_t*>(next));
  wrote(data, out);
  validity.finish();
}

// Works once per freshly started array: starting wrote a single zero offset of 4 or 8 bytes. After
// one row of 32-bit offsets the buffer would hold 8 bytes too and be taken for the large form.
template <class B>
void text_rows(ArrowArray* array, const SharedChunks& column, std::size_t begin, std::size_t end,
               TextsOf<B> texts) {
  // The field's offset width shows in the first offset, which starting the
  // batch wrote.
  const bool large = ArrowArrayBuffer(array, 1)->size_bytes == sizeof(std::int64_t);
  if (large)
    text_rows_as<std::int64_t>(array, column, begin, end, texts);
  else
    text_rows_as<std::int32_t>(array, column, begin, end, texts);
}

template <class B, class T, class Write>
void wkb_rows(ArrowArray* array, const SharedChunks& column, std::size_t begin, std::size_t end,
              std::vector<std::optional<T>> B::*member, Write write) {
  check(ArrowArrayReserve(array, static_cast<std::int64_t>(end - begin)), "room");
  std::string wkb;
  for_rows(column, begin, end, member, [&](const std::optional<T>& v) {
    if (!v) {
      check(ArrowArrayAppendNull(array, 1), "a geometry");
      return;
    }
    // The writers only append, so without this each value would carry all those before it. Reusing
    // one string saves an allocation per row, and nanoarrow copies the bytes out.
    wkb.clear();
    write(wkb, *v);
    check(ArrowArrayAppendBytes(
              array, ArrowBufferView{{wkb.data()}, static_cast<std::int64_t>(wkb.size())}),
          "a geometry");
  });
}

// `begin` and `end` count from the first chunk the column still holds, not from the batch's or
// stream's first row. The kind comes from the front chunk and decides the single writer used for
// the whole range.
void column_rows(ArrowArray* array, const SharedChunks& column, std::size_t begin,
                 std::size_t end) {
  const std::size_t rows = end - begin;
  std::visit(
      Overload{
          [&](const BooleanBuffer&) { boolean_rows(array, column, begin, end); },
          [&](const NumberBuffer&) { double_rows<NumberBuffer>(array, column, begin, end); },
          [&](const FixedTimestampBuffer&) {
            timestamp_rows<FixedTimestampBuffer>(array, column, begin, end);
          },
          [&](const FloatingTimestampBuffer&) {
            timestamp_rows<FloatingTimestampBuffer>(array, column, begin, end);
          },
          [&](const TextBuffer&) { text_rows(array, column, begin, end, &TextBuffer::values); },
          [&](const PhotoBuffer&) { text_rows(array, column, begin, end, &PhotoBuffer::values); },
          [&](const DocumentBuffer&) {
            text_rows(array, column, begin, end, &DocumentBuffer::values);
          },
          [&](const UrlBuffer&) {
            text_rows(array->children[0], column, begin, end, &UrlBuffer::urls);
            text_rows(array->children[1], column, begin, end, &UrlBuffer::descriptions);
            // Children were filled separately, so the struct's length is set by hand. The struct
            // itself has no null rows: a row with nothing in it shows as nulls in the children.
            finish_length(array, rows, 0);
          },
          [&](const LocationBuffer&) {
            wkb_rows(array->children[0], column, begin, end, &LocationBuffer::positions,
                     [](std::string& out, const Position& p) { append_wkb(out, p); });
            // The same order as the names column_field gives, shifted by one because child 0 is
            // the point.
            const TextsOf<LocationBuffer> texts[] = {
                &LocationBuffer::addresses, &LocationBuffer::cities, &LocationBuffer::states,
                &LocationBuffer::zips};
            for (std::size_t i = 0; i < 4; ++i)
              text_rows(array->children[i + 1], column, begin, end, texts[i]);
            finish_length(array, rows, 0);
          },
          [&](const PointBuffer&) {
            wkb_rows(array, column, begin, end, &PointBuffer::values,
                     [](std::string& out, const Position& p) { append_wkb(out, p); });
          },
          [&](const LineBuffer&) {
            wkb_rows(array, column, begin, end, &LineBuffer::values,
                     [](std::string& out, const Path& p) { append_wkb_line(out, p, false); });
          },
          [&](const MultiPointBuffer&) {
            wkb_rows(array, column, begin, end, &MultiPointBuffer::values,
                     [](std::string& out, const Path& p) { append_wkb_line(out, p, true); });
          },
          [&](const PolygonBuffer&) {
            wkb_rows(
                array, column, begin, end, &PolygonBuffer::values,
                [](std::string& out, const PathList& p) { append_wkb_polygon(out, p, false); });
          },
          [&](const MultiLineBuffer&) {
            wkb_rows(array, column, begin, end, &MultiLineBuffer::values,
                     [](std::string& out, const PathList& p) { append_wkb_polygon(out, p, true); });
          },
          [&](const MultiPolygonBuffer&) {
            wkb_rows(
                array, column, begin, end, &MultiPolygonBuffer::values,
                [](std::string& out, const PolygonList& p) { append_wkb_multipolygon(out, p); });
          },
      },
      *column.front());
}

// ---------------------------------------------------------------- WKB

// Written in the machine's byte order, which the first byte names.
constexpr char kByteOrder = std::endian::native == std::endian::little ? 1 : 0;

// Copies the integer as it lies in memory, which is right only because kByteOrder announces that
// same order.
void put_u32(std::string& out, std::uint32_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_header(std::string& out, std::uint32_t type) {
  out.push_back(kByteOrder);
  put_u32(out, type);
}
// WKB counts are 32 bits wide; a cast alone would turn 4,294,967,296 parts into 0.
void put_count(std::string& out, std::size_t n) {
  if (n > UINT32_MAX) throw Failure("Arrow batch: a geometry has too many parts for WKB");
  put_u32(out, static_cast<std::uint32_t>(n));
}
// The pair is set out in a local array, x first, so that the 16 bytes do not depend on how
// Position is laid out.
void put_position(std::string& out, const Position& p) {
  const double xy[2] = {p.x, p.y};
  out.append(reinterpret_cast<const char*>(xy), sizeof xy);
}
// Positions within a path have no headers of their own, so n of them take 4 + 16n bytes.
void put_path(std::string& out, const Path& path) {
  put_count(out, path.size());
  for (const Position& p : path) put_position(out, p);
}
void put_rings(std::string& out, const PathList& rings) {
  put_count(out, rings.size());
  for (const Path& ring : rings) put_path(out, ring);
}

// The geometry type codes of WKB for two-dimensional shapes.
enum : std::uint32_t {
  kPoint = 1,
  kLineString = 2,
  kPolygon = 3,
  kMultiPoint = 4,
  kMultiLineString = 5,
  kMultiPolygon = 6
};

// A batch's buffers are large, filled once and handed away: fresh memory
// every time, whose first touch costs more than the copy into it on
// machines like ours. Where the kernel offers huge pages on request, each
// large buffer asks for them.
std::uint8_t* reallocate(ArrowBufferAllocator*, std::uint8_t* ptr, std::int64_t old_size,
                         std::int64_t new_size) {
  // With a null `ptr`, as for a buffer's first block, realloc acts as malloc. A null result comes
  // back from nanoarrow as ENOMEM.
  auto* out = static_cast<std::uint8_t*>(std::realloc(ptr, static_cast<std::size_t>(new_size)));
  // Only the added part is advised; advise_huge_pages itself ignores ranges under 4 MB, so small
  // columns cost no system call.
  if (out && new_size > old_size)
    advise_huge_pages(out + old_size, static_cast<std::size_t>(new_size - old_size));
  return out;
}
// Memory from realloc must go back through free. The allocator stays with the buffer, so this also
// runs when the batch's receiver releases it.
void deallocate(ArrowBufferAllocator*, std::uint8_t* ptr, std::int64_t) { std::free(ptr); }

// Has to come between making the array and starting it: starting writes the first offsets, and
// nanoarrow refuses a new allocator for a buffer that already has memory.
void use_batch_allocator(ArrowArray* array) {
  const ArrowBufferAllocator allocator{reallocate, deallocate, nullptr};
  for (std::int64_t i = 0; i < array->n_buffers; ++i)
    check(ArrowBufferSetAllocator(ArrowArrayBuffer(array, i), allocator), "a buffer");
  for (std::int64_t i = 0; i < array->n_children; ++i) use_batch_allocator(array->children[i]);
}

// Rows [begin, end) of the columns; a column's chunks start at row
// `dropped[i]` (those before it were let go).
void build_batch(std::span<const SharedChunks> columns, std::span<const std::size_t> dropped,
                 std::size_t begin, std::size_t end, const ArrowSchema& schema, ArrowArray* out) {
  ArrowError error;
  Owned<ArrowArray> array;
  check(ArrowArrayInitFromSchema(array.get(), &schema, &error), "making the batch", error);
  use_batch_allocator(array.get());
  check(ArrowArrayStartAppending(array.get()), "starting the batch");
  // Compares only the number of columns; that kinds and offset widths agree is up to the caller,
  // who must pass the schema made for these columns.
  if (static_cast<std::size_t>(array.get()->n_children) != columns.size())
    throw Failure("Arrow batch: the schema does not fit the columns");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Turns batch rows into rows of the chunks still held: with 100 rows let go, rows 120 to 150
    // are read at 20 to 50. `begin` must not be below dropped[i], as the subtraction is unsigned.
    column_rows(array.get()->children[i], columns[i], begin - dropped[i], end - dropped[i]);
    // Past the first column, so that the hook fails with a part-built batch.
    if (i == 0) take_injected_failure();
  }
  if (columns.empty()) take_injected_failure();
  finish_length(array.get(), end - begin, 0);
  // Sets the final buffer pointers and checks the lengths against each other.
  check(ArrowArrayFinishBuildingDefault(array.get(), &error), "finishing the batch", error);
  // The last step, so a failure anywhere above leaves `out` untouched and the part-built batch is
  // released by its owner.
  array.move_to(out);
}

// ---------------------------------------------------------------- stream

struct StreamState {
  std::vector<SharedChunks> columns;
  // The row after each batch's last, rising; a batch starts where the one before it ended.
  std::vector<std::size_t> cuts;
  std::size_t next = 0;              // index into cuts
  std::vector<std::size_t> dropped;  // per column: rows of the chunks let go
  Owned<ArrowSchema> schema;
  // Lent to the caller by stream_last_error, so the text is good only until a later failure
  // replaces it or the stream is released. A success does not clear it.
  std::string last_error;
};

// A null `release` marks a stream already released, for which the callbacks return EINVAL or no
// message.
StreamState* state_of(ArrowArrayStream* stream) {
  return stream && stream->release ? static_cast<StreamState*>(stream->private_data) : nullptr;
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  StreamState* state = state_of(stream);
  if (!state) return EINVAL;
  // A deep copy, because the receiver owns its schema and may keep it longer than the stream.
  const int code = ArrowSchemaDeepCopy(state->schema.get(), out);
  if (code != NANOARROW_OK) state->last_error = "copying the schema failed";
  return code;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  StreamState* state = state_of(stream);
  if (!state) return EINVAL;
  if (state->next >= state->cuts.size()) {
    // Arrow's sign for the end is success with a released array; asking again gives the same
    // answer.
    out->release = nullptr;  // the end
    return NANOARROW_OK;
  }
  // Cuts of 1000 and 2500 give the batches [0, 1000) and [1000, 2500), and then the end.
  const std::size_t begin = state->next == 0 ? 0 : state->cuts[state->next - 1];
  const std::size_t end = state->cuts[state->next];
  // The callers are C code, which an exception must not reach. ArrowCallFailure is caught ahead of
  // its base std::exception, or its errno code would be lost.
  try {
    build_batch(state->columns, state->dropped, begin, end, *state->schema.get(), out);
  } catch (const std::bad_alloc&) {
    state->last_error = "out of memory";
    return ENOMEM;
  } catch (const ArrowCallFailure& e) {
    state->last_error = e.what();
    return e.code;
  } catch (const std::exception& e) {
    state->last_error = e.what();
    return EINVAL;
  }
  // Reached only on success: after a failure neither the position nor the chunks have changed, so
  // the same batch can be asked for again.
  ++state->next;
  // Chunks wholly handed out are let go; a column keeps one chunk for its kind.
  for (std::size_t c = 0; c < state->columns.size(); ++c) {
    SharedChunks& chunks = state->columns[c];
    std::size_t k = 0;
    // With chunks of 100, 100 and 50 rows and `end` at 150, the first goes and `dropped` becomes
    // 100; the second ends at 200 and stays, its rows from 50 on being the next batch's.
    while (k + 1 < chunks.size() && state->dropped[c] + row_count(*chunks[k]) <= end)
      state->dropped[c] += row_count(*chunks[k++]);
    chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return NANOARROW_OK;
}

const char* stream_last_error(ArrowArrayStream* stream) {
  StreamState* state = state_of(stream);
  return state && !state->last_error.empty() ? state->last_error.c_str() : nullptr;
}

// Batches and schemas already handed out own their memory and outlive this. The null `release`
// makes a second call return at once.
void stream_release(ArrowArrayStream* stream) {
  if (!stream || !stream->release) return;
  delete static_cast<StreamState*>(stream->private_data);
  stream->private_data = nullptr;
  stream->release = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- public

void append_wkb(std::string& out, const Position& point) {
  // One byte for the order, four for the type and sixteen for the coordinates: 21 bytes.
  put_header(out, kPoint);
  put_position(out, point);
}

void append_wkb_line(std::string& out, const Path& path, bool multipoint) {
  if (!multipoint) {
    put_header(out, kLineString);
    put_path(out, path);
    return;
  }
  // Unlike a line's bare positions, each member here is a whole point with its own header: two
  // positions take 9 + 2 * 21 = 51 bytes, against 41 as a line.
  put_header(out, kMultiPoint);
  put_count(out, path.size());
  for (const Position& p : path) append_wkb(out, p);
}

void append_wkb_polygon(std::string& out, const PathList& rings, bool multiline) {
  if (!multiline) {
    put_header(out, kPolygon);
    put_rings(out, rings);
    return;
  }
  // Each line is a full LineString with a header, whereas a polygon's rings are bare paths. Both
  // come from the same PathList, so the flag alone decides.
  put_header(out, kMultiLineString);
  put_count(out, rings.size());
  for (const Path& line : rings) append_wkb_line(out, line, false);
}

void append_wkb_multipolygon(std::string& out, const PolygonList& polygons) {
  put_header(out, kMultiPolygon);
  put_count(out, polygons.size());
  for (const PathList& polygon : polygons) append_wkb_polygon(out, polygon, false);
}

// Looks at the whole column rather than one batch, since all batches of a stream share a schema.
// Each text sequence has offsets of its own, so two of 1.5 and 1.0 billion bytes stay small; if
// one passes the limit, all the column's text fields become large.
bool needs_large_text(const SharedChunks& column) {
  first_chunk(column);
  constexpr std::size_t kLimit = INT32_MAX;
  bool large = false;
  // Per text sequence of the kind, over all chunks.
  std::vector<std::size_t> totals;
  for (const auto& chunk : column) {
    // Starts again for each chunk, so that the same sequence adds to the same total throughout.
    std::size_t member = 0;
    auto add = [&](const auto& seq) {
      if constexpr (std::is_same_v<std::decay_t<decltype(seq)>, TextColumn>) {
        if (totals.size() <= member) totals.resize(member + 1, 0);
        for (const TextRef& t : seq) totals[member] += t.view().size();
        ++member;
      }
    };
    std::visit(
        [&](const auto& b) {
          // The fold runs from left to right, which `member` relies on to number the text
          // sequences alike in every chunk.
          std::apply([&](const auto&... seq) { (add(seq), ...); }, sequences(b));
        },
        *chunk);
  }
  for (std::size_t total : totals) large = large || total > kLimit;
  return large;
}

BatchLayout batch_layout(std::span<const SharedChunks> columns, std::string floating_zone) {
  BatchLayout layout;
  layout.floating_zone = std::move(floating_zone);
  for (const SharedChunks& column : columns) layout.large_text.push_back(needs_large_text(column));
  return layout;
}

void batch_schema(std::span<const std::string> names, std::span<const SharedChunks> columns,
                  const BatchLayout& layout, ArrowSchema* out) {
  if (names.size() != columns.size()) throw Failure("Arrow batch: names and columns differ");
  Owned<ArrowSchema> schema;
  ArrowSchemaInit(schema.get());
  check(ArrowSchemaSetTypeStruct(schema.get(), static_cast<std::int64_t>(columns.size())),
        "the batch's struct");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Columns the layout has no entry for get 32-bit offsets.
    const bool large = i < layout.large_text.size() && layout.large_text[i];
    column_field(schema.get()->children[i], names[i], columns[i], layout, large);
  }
  schema.move_to(out);
}

void batch_array(std::span<const SharedChunks> columns, std::size_t begin, std::size_t end,
                 const ArrowSchema& schema, ArrowArray* out) {
  check_columns(columns);
  // Nothing has been let go here, so `begin` and `end` apply as they are to every column.
  const std::vector<std::size_t> none(columns.size(), 0);
  build_batch(columns, none, begin, end, schema, out);
}

void batch_array_rows(std::span<const SharedChunks> columns, std::span<const std::size_t> first,
                      std::size_t rows, const ArrowSchema& schema, ArrowArray* out) {
  check_columns(columns);
  if (first.size() != columns.size()) throw Failure("Arrow batch: a start for every column");
  // build_batch reads column i's rows from begin - dropped[i].
  const std::size_t begin = columns.empty() ? 0 : *std::max_element(first.begin(), first.end());
  std::vector<std::size_t> dropped(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) dropped[i] = begin - first[i];
  build_batch(columns, dropped, begin, begin + rows, schema, out);
}

std::vector<std::size_t> batch_cuts(const SharedChunks& column, std::size_t min_rows) {
  first_chunk(column);
  std::vector<std::size_t> cuts;
  std::size_t at = 0, last = 0;
  for (const auto& chunk : column) {
    at += row_count(*chunk);
    // Chunks of 60, 60 and 30 rows with a minimum of 100 give cuts at 120 and 150. The second test
    // keeps empty chunks from making empty batches when the minimum is 0.
    if (at - last >= min_rows && at > last) {
      cuts.push_back(at);
      last = at;
    }
  }
  // The rest gets a batch however small, so the last cut is always the column's row count; a
  // column without rows has no cuts.
  if (at > last) cuts.push_back(at);
  return cuts;
}

void make_batch_stream(std::vector<std::string> names, std::vector<SharedChunks> columns,
                       const BatchLayout& layout, std::size_t min_rows, ArrowArrayStream* out) {
  auto state = std::make_unique<StreamState>();
  // Comes first because it also checks the number of names and every column's chunks, which the
  // steps below read unchecked.
  batch_schema(names, columns, layout, state->schema.get());
  if (!columns.empty()) state->cuts = batch_cuts(columns.front(), min_rows);
  for (const SharedChunks& column : columns) {
    std::size_t rows = 0;
    for (const auto& chunk : column) rows += row_count(*chunk);
    // The first column alone set the cuts, so any other length would leave a column short or its
    // last rows unread.
    if (rows != (state->cuts.empty() ? 0 : state->cuts.back()))
      throw Failure("Arrow batch: columns of different lengths");
  }
  state->columns = std::move(columns);
  state->dropped.assign(state->columns.size(), 0);
  // `out` is written only once nothing more can throw, so on failure the caller's stream is as it
  // was.
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_last_error;
  out->release = stream_release;
  // From here stream_release owns the state and deletes it.
  out->private_data = state.release();
}

// Replaces the count rather than adding to it; 0 turns the failures off.
void fail_next_batch_builds(int count) {
  injected_failures.store(count, std::memory_order_relaxed);
}

}  // namespace veltadex
