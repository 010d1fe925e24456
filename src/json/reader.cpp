// The JSON reader: RapidJSON's SAX reader checks syntax and UTF-8 and
// decodes strings; this layer builds the value model in an arena, reads
// numbers itself (exact kinds, "-0" as a double, out of range as a fault),
// enforces the nesting limit and rejects what RapidJSON lets through (the
// bytes of a lone trailing surrogate in texts it does not validate as UTF-8).
// Faults are described with line and column.
#include "json/reader.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/limits.h"
#include "json/rapidjson.h"

namespace veltadex::json {

namespace {

constexpr std::size_t kMaxSize = UINT32_MAX;

// How often the exact reader polls for an interrupt: after this many values
// or this many bytes of input, whichever comes first. RapidJSON reads a few
// hundred MB/s, so either is a few milliseconds of work.
constexpr std::uint64_t kPollValues = 1 << 16;
constexpr std::size_t kPollBytes = 1 << 20;

// Counts values and input read, and polls when either is due. An empty poll
// is never due. The count is kept per value, never per byte: one huge string
// is read between two polls.
class PollClock {
 public:
  // Keeps `poll`, which must outlive the clock; null for none.
  explicit PollClock(const Poll* poll) : poll_(poll && *poll ? poll : nullptr) {
    if (!poll_) values_left_ = next_offset_ = SIZE_MAX;
  }
  void tick(std::size_t offset) {
    if (--values_left_ == 0 || offset >= next_offset_) {
      if (poll_) (*poll_)();
      values_left_ = kPollValues;
      next_offset_ = offset + kPollBytes;
    }
  }

 private:
  const Poll* poll_;
  std::uint64_t values_left_ = kPollValues;
  std::size_t next_offset_ = kPollBytes;
};

// Decoded UTF-8 of an escaped U+DC00..U+DFFF: a trailing surrogate that came
// without its leading half (raw bytes of this form fail UTF-8 validation).
bool has_lone_trailing_surrogate(const char* s, std::size_t n) {
  const char* end = s + n;
  for (const char* p = s;
       (p = static_cast<const char*>(std::memchr(p, '\xED', end - p))) != nullptr; ++p)
    if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xB0) return true;
  return false;
}

// Reads one JSON number text into the value model.
bool read_number(const char* s, std::size_t n, Value& out) {
  bool integer = true;
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == '.' || s[i] == 'e' || s[i] == 'E') {
      integer = false;
      break;
    }
  if (integer) {
    if (s[0] == '-') {
      if (n == 2 && s[1] == '0') {
        out.kind = Kind::Double;
        out.real = -0.0;
        return true;
      }
      std::int64_t v;
      auto r = std::from_chars(s, s + n, v);
      if (r.ec == std::errc() && r.ptr == s + n) {
        out.kind = Kind::Int;
        out.sint = v;
        return true;
      }
    } else {
      std::uint64_t v;
      auto r = std::from_chars(s, s + n, v);
      if (r.ec == std::errc() && r.ptr == s + n) {
        out.kind = Kind::Uint;
        out.uint = v;
        return true;
      }
    }
  }
  double d;
  auto r = fast_float::from_chars(s, s + n, d);
  // Underflow gives zero, flagged result_out_of_range; overflow, infinity,
  // is the fault "number out of range".
  if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || r.ptr != s + n ||
      std::isinf(d))
    return false;
  out.kind = Kind::Double;
  out.real = d;
  return true;
}

// Builds values on a stack; a finished container moves its children into
// the arena. With `rows` set, the elements of the top-level array go there.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  enum class Root { Any, Array, ArrayOfStrings, Object };

  TreeBuilder(Arena& arena, Root root, std::vector<Value>* rows, bool check_surrogates,
              const Poll* poll = nullptr)
      : arena_(arena),
        root_(root),
        rows_(rows),
        check_surrogates_(check_surrogates),
        clock_(poll) {}

  // Why this layer stopped the reader; RapidJSON then reports "termination".
  std::optional<Fault> stop;
  // The input, for the poll's byte count; set by the caller before reading.
  const rapidjson::MemoryStream* stream = nullptr;

  bool Null() { return scalar(Value()); }
  bool Bool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return scalar(v);
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    Value v;
    if (!read_number(s, n, v)) return fail(Fault::NumberOutOfRange);
    return scalar(v);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    Value v;
    if (!text(s, n, v.str, v.size)) return false;
    v.kind = Kind::String;
    return scalar(v, true);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Member m;
    if (!text(s, n, m.name_data, m.name_size)) return false;
    tick();
    keys_.push_back(m);
    return true;
  }
  bool StartArray() { return open(Root::Array); }
  bool StartObject() { return open(Root::Object); }
  bool EndArray(rapidjson::SizeType count) {
    --depth_;
    if (depth_ == 0 && rows_ != nullptr) {
      rows_->insert(rows_->end(), values_.end() - count, values_.end());
      values_.resize(values_.size() - count);
      return true;
    }
    if (count > kMaxSize) return fail(Fault::TooLong);
    Value v;
    v.kind = Kind::Array;
    v.size = static_cast<std::uint32_t>(count);
    Value* items = arena_.allocate<Value>(count);
    if (count)
      std::memcpy(static_cast<void*>(items), &values_[values_.size() - count],
                  count * sizeof(Value));
    values_.resize(values_.size() - count);
    v.items = items;
    values_.push_back(v);
    return true;
  }
  bool EndObject(rapidjson::SizeType count) {
    --depth_;
    if (count > kMaxSize) return fail(Fault::TooLong);
    Member* members = arena_.allocate<Member>(count);
    const std::size_t first_key = keys_.size() - count, first_value = values_.size() - count;
    for (std::size_t i = 0; i < count; ++i) {
      members[i] = keys_[first_key + i];
      members[i].value = values_[first_value + i];
    }
    keys_.resize(first_key);
    values_.resize(first_value);
    Value v;
    v.kind = Kind::Object;
    v.size = static_cast<std::uint32_t>(count);
    v.members = members;
    values_.push_back(v);
    return true;
  }

  // The root value, for readers that keep it.
  Value root() const { return values_.empty() ? Value() : values_.back(); }

 private:
  void tick() { clock_.tick(stream ? stream->Tell() : 0); }
  bool fail(Fault why) {
    stop = why;
    return false;
  }
  bool open(Root kind) {
    if (depth_ == 0 && root_ != Root::Any &&
        (kind != root_ && !(kind == Root::Array && root_ == Root::ArrayOfStrings)))
      return fail(wrong_root());
    if (depth_ == 1 && root_ == Root::ArrayOfStrings) return fail(Fault::ExpectedString);
    if (++depth_ >= kMaxNesting) return fail(Fault::RecursionLimit);
    tick();
    return true;
  }
  Fault wrong_root() const {
    return root_ == Root::Object ? Fault::ExpectedObject : Fault::ExpectedArray;
  }
  bool scalar(const Value& v, bool is_string = false) {
    if (depth_ == 0 && root_ != Root::Any) return fail(wrong_root());
    if (depth_ == 1 && root_ == Root::ArrayOfStrings && !is_string)
      return fail(Fault::ExpectedString);
    tick();
    values_.push_back(v);
    return true;
  }
  template <class Size>
  bool text(const char* s, std::size_t n, const char*& data, Size& size) {
    if (n > kMaxSize) return fail(Fault::TooLong);
    if (check_surrogates_ && has_lone_trailing_surrogate(s, n))
      return fail(Fault::LoneTrailingSurrogate);
    std::string_view copy = arena_.copy({s, n});
    data = copy.data();
    size = static_cast<Size>(n);
    return true;
  }

  Arena& arena_;
  Root root_;
  std::vector<Value>* rows_;
  bool check_surrogates_;
  PollClock clock_;
  std::size_t depth_ = 0;
  std::vector<Value> values_;
  std::vector<Member> keys_;
};

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

ReadError error_at(const char* data, std::size_t size, std::size_t offset, Fault fault) {
  if (offset > size) offset = size;
  ReadError e;
  e.fault = fault;
  e.line = 1;
  std::size_t line_start = 0;
  // An empty page may come without storage (data == nullptr): memchr must
  // not see that pointer, even for zero bytes.
  const char* end = data + offset;
  for (const char* p = data;
       p != end && (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
    ++e.line;
    line_start = static_cast<std::size_t>(p - data) + 1;
  }
  e.column = offset - line_start + 1;
  return e;
}

// Whether `\uXXXX` at `offset` escapes U+DC00..U+DFFF.
bool is_trailing_surrogate_escape(const char* data, std::size_t size, std::size_t offset) {
  if (offset + 5 >= size || data[offset] != '\\' || data[offset + 1] != 'u') return false;
  const char d = data[offset + 2], x = data[offset + 3];
  return (d == 'd' || d == 'D') && ((x >= 'c' && x <= 'f') || (x >= 'C' && x <= 'F'));
}

// The last non-blank byte before `offset`, or 0.
char previous_token(const char* data, std::size_t offset) {
  while (offset > 0 && is_blank(static_cast<unsigned char>(data[offset - 1]))) --offset;
  return offset > 0 ? data[offset - 1] : 0;
}

Fault describe(rapidjson::ParseErrorCode code, std::optional<Fault> stop, const char* data,
               std::size_t size, std::size_t offset) {
  const bool at_end = offset >= size;
  switch (code) {
    case rapidjson::kParseErrorTermination:
      return stop.value_or(Fault::Syntax);
    case rapidjson::kParseErrorDocumentEmpty:
      return Fault::EofInValue;
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return Fault::TrailingCharacters;
    case rapidjson::kParseErrorValueInvalid: {
      if (at_end) return Fault::EofInValue;
      const char c = data[offset];
      if ((c == ']' || c == '}') && previous_token(data, offset) == ',')
        return Fault::TrailingComma;
      return Fault::ExpectedValue;
    }
    case rapidjson::kParseErrorObjectMissName:
      if (at_end) return Fault::EofInObject;
      if (data[offset] == '}' && previous_token(data, offset) == ',') return Fault::TrailingComma;
      return Fault::KeyNotString;
    case rapidjson::kParseErrorObjectMissColon:
      return at_end ? Fault::EofInObject : Fault::ExpectedColon;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? Fault::EofInObject : Fault::ExpectedCommaOrBrace;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? Fault::EofInList : Fault::ExpectedCommaOrBracket;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return at_end ? Fault::EofInString : Fault::InvalidEscape;
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      // The offset is that of the escape at fault: a trailing half
      // (\uDC00-\uDFFF) that came alone, or a leading half, whose follower
      // decides.
      if (is_trailing_surrogate_escape(data, size, offset)) return Fault::LoneTrailingSurrogate;
      return offset + 7 < size && data[offset + 6] == '\\' && data[offset + 7] == 'u'
                 ? Fault::LoneLeadingSurrogate
                 : Fault::UnexpectedEndOfHexEscape;
    case rapidjson::kParseErrorStringEscapeInvalid:
      // RapidJSON reports raw control characters in strings this way too.
      if (!at_end && static_cast<unsigned char>(data[offset]) < 0x20)
        return Fault::ControlCharacter;
      return Fault::InvalidEscape;
    case rapidjson::kParseErrorStringMissQuotationMark:
      return at_end ? Fault::EofInString : Fault::ControlCharacter;
    case rapidjson::kParseErrorStringInvalidEncoding:
      if (!at_end && static_cast<unsigned char>(data[offset]) < 0x20)
        return Fault::ControlCharacter;
      return Fault::InvalidCodePoint;
    case rapidjson::kParseErrorNumberTooBig:
      return Fault::NumberOutOfRange;
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      return at_end ? Fault::EofInValue : Fault::InvalidNumber;
    default:
      return Fault::Syntax;
  }
}

template <unsigned Flags, class Handler>
std::optional<ReadError> run(const char* data, std::size_t size, Handler& handler) {
  rapidjson::MemoryStream stream(data, size);
  handler.stream = &stream;
  rapidjson::Reader reader;
  constexpr unsigned flags =
      Flags | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
  if (result.IsError()) {
    // RapidJSON reads a NUL byte as the end of the input.
    std::size_t offset = result.Offset();
    rapidjson::ParseErrorCode code = result.Code();
    if (offset < size && data[offset] == '\0' && code != rapidjson::kParseErrorTermination)
      code =
          code == rapidjson::kParseErrorDocumentEmpty ? rapidjson::kParseErrorValueInvalid : code;
    return error_at(data, size, offset, describe(code, handler.stop, data, size, offset));
  }
  std::size_t end = stream.Tell();
  while (end < size && is_blank(static_cast<unsigned char>(data[end]))) ++end;
  if (end != size) return error_at(data, size, end, Fault::TrailingCharacters);
  return std::nullopt;
}

constexpr unsigned kValidate = rapidjson::kParseValidateEncodingFlag;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Zeroes the exponent digits of every number outside strings whose digits
// are all zeros. True when anything changed.
bool zero_exponents_of_zeros(std::string& text, const Poll& poll) {
  const std::size_t n = text.size();
  bool changed = false, in_string = false;
  for (std::size_t i = 0, next_poll = kPollBytes; i < n;) {
    if (i >= next_poll) {
      veltadex::poll(poll);
      next_poll = i + kPollBytes;
    }
    const char c = text[i];
    if (in_string) {
      if (c == '"') in_string = false;
      i += c == '\\' ? 2 : 1;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    std::size_t j = c == '-' ? i + 1 : i;
    bool zero = true;
    for (; j < n && (is_digit(text[j]) || text[j] == '.'); ++j)
      zero &= text[j] == '0' || text[j] == '.';
    if (j < n && (text[j] == 'e' || text[j] == 'E')) {
      ++j;
      if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
      for (; j < n && is_digit(text[j]); ++j)
        if (zero && text[j] != '0') {
          text[j] = '0';
          changed = true;
        }
    }
    i = j > i ? j : i + 1;
  }
  return changed;
}

// Runs `attempt(data, size)`, one exact read of the bytes. RapidJSON refuses
// a zero with an exponent beyond 308 ("0e400"), which is zero: on that fault
// such exponents are zeroed in a copy of the same length and the read is
// attempted once more, so a number truly out of range fails again at the
// same place.
template <class Attempt>
std::optional<ReadError> read_exact(const std::uint8_t* bytes, std::size_t size, const Poll& poll,
                                    Attempt attempt) {
  const char* data = reinterpret_cast<const char*>(bytes);
  std::optional<ReadError> error = attempt(data, size);
  if (error && error->fault == Fault::NumberOutOfRange) {
    std::string copy(data, size);
    if (zero_exponents_of_zeros(copy, poll)) error = attempt(copy.data(), copy.size());
  }
  return error;
}

}  // namespace

std::string_view fault_text(Fault fault) noexcept {
  switch (fault) {
    case Fault::EofInValue:
      return "EOF while parsing a value";
    case Fault::EofInList:
      return "EOF while parsing a list";
    case Fault::EofInObject:
      return "EOF while parsing an object";
    case Fault::EofInString:
      return "EOF while parsing a string";
    case Fault::TrailingCharacters:
      return "trailing characters";
    case Fault::TrailingComma:
      return "trailing comma";
    case Fault::ExpectedValue:
      return "expected value";
    case Fault::ExpectedCommaOrBracket:
      return "expected `,` or `]`";
    case Fault::ExpectedCommaOrBrace:
      return "expected `,` or `}`";
    case Fault::ExpectedColon:
      return "expected `:`";
    case Fault::KeyNotString:
      return "key must be a string";
    case Fault::ControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Fault::InvalidEscape:
      return "invalid escape";
    case Fault::LoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case Fault::LoneTrailingSurrogate:
      return "lone trailing surrogate in hex escape";
    case Fault::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Fault::InvalidCodePoint:
      return "invalid unicode code point";
    case Fault::InvalidNumber:
      return "invalid number";
    case Fault::NumberOutOfRange:
      return "number out of range";
    case Fault::RecursionLimit:
      return "recursion limit exceeded";
    case Fault::ExpectedArray:
      return "invalid type: expected a sequence";
    case Fault::ExpectedObject:
      return "invalid type: expected a map";
    case Fault::ExpectedString:
      return "invalid type: expected a string";
    case Fault::TooLong:
      return "string or container too long";
    case Fault::Syntax:
      break;
  }
  return "syntax error";
}

std::string ReadError::to_string() const {
  return std::string(fault_text(fault)) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

std::optional<ReadError> read_page_exact(const std::uint8_t* bytes, std::size_t size, RowSet& rows,
                                         const Poll& poll) {
  // Rows are appended only when the page's array closes, after the last
  // poll: a fault or an interrupt leaves `rows` as it was.
  const std::size_t before = rows.rows.size();
  auto error = read_exact(bytes, size, poll, [&](const char* data, std::size_t n) {
    rows.rows.resize(before);
    TreeBuilder builder(rows.arena, TreeBuilder::Root::Array, &rows.rows, true, &poll);
    return run<kValidate>(data, n, builder);
  });
  if (error) rows.rows.resize(before);
  return error;
}

bool same_value(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.size != b.size) return false;
  switch (a.kind) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.boolean == b.boolean;
    case Kind::Uint:
    case Kind::Int:
    case Kind::Double:
      return a.uint == b.uint;  // bit for bit
    case Kind::String:
      return a.text() == b.text();
    case Kind::Array:
      for (std::uint32_t i = 0; i < a.size; ++i)
        if (!same_value(a.items[i], b.items[i])) return false;
      return true;
    case Kind::Object:
      for (std::uint32_t i = 0; i < a.size; ++i)
        if (a.members[i].name() != b.members[i].name() ||
            !same_value(a.members[i].value, b.members[i].value))
          return false;
      return true;
  }
  return false;
}

HeaderResult read_header_array(std::string_view text) {
  HeaderResult result;
  Arena arena;
  std::vector<Value> items;
  // Header texts are not validated as UTF-8; only escapes can then make a
  // lone trailing surrogate, so the check runs only where one is written.
  const bool escapes = text.find("\\u") != std::string_view::npos;
  TreeBuilder builder(arena, TreeBuilder::Root::ArrayOfStrings, &items, escapes);
  result.error = run<0>(text.data(), text.size(), builder);
  if (!result.error) {
    result.items.reserve(items.size());
    for (const Value& v : items) result.items.emplace_back(v.text());
  }
  return result;
}

namespace {

// Reads one whole document of any kind; its root is valid while `arena` is.
std::optional<ReadError> read_document(const std::uint8_t* bytes, std::size_t size, Arena& arena,
                                       Value& root, const Poll& poll) {
  return read_exact(bytes, size, poll, [&](const char* data, std::size_t n) {
    TreeBuilder builder(arena, TreeBuilder::Root::Any, nullptr, true, &poll);
    auto error = run<kValidate>(data, n, builder);
    root = builder.root();
    return error;
  });
}

}  // namespace

std::optional<ReadError> check_document(const std::uint8_t* bytes, std::size_t size,
                                        const Poll& poll) {
  Arena arena;
  Value root;
  return read_document(bytes, size, arena, root, poll);
}

bool is_empty_document(const std::uint8_t* bytes, std::size_t size, const Poll& poll) {
  Arena arena;
  Value root;
  if (read_document(bytes, size, arena, root, poll)) return false;
  return root.is_null() || ((root.is_array() || root.is_object()) && root.size == 0);
}

std::optional<Value> read_object_text(std::string_view text, Arena& arena) {
  TreeBuilder builder(arena, TreeBuilder::Root::Object, nullptr, true);
  if (run<kValidate>(text.data(), text.size(), builder)) return std::nullopt;
  return builder.root();
}

}  // namespace veltadex::json
