// The JSON value model every cell reader works on. Values are read-only views
// into storage owned by an Arena that outlives them (the RowSet's, for pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace veltadex::json {

enum class Kind : std::uint8_t {
  Null,
  Bool,
  Uint,    // non-negative integer literal that fits 64 unsigned bits
  Int,     // negative integer literal that fits 64 signed bits
  Double,  // everything else that is a number, "-0" included
  String,  // UTF-8, escapes decoded
  Array,
  Object,  // members in document order; lookups return the last occurrence
};

struct Member;

struct Value {
  Kind kind = Kind::Null;
  // Bytes of a string, elements of an array, members of an object.
  std::uint32_t size = 0;
  union {
    bool boolean;
    std::uint64_t uint;
    std::int64_t sint;
    double real;
    const char* str;
    const Value* items;
    const Member* members;
  };

  Value() : uint(0) {}

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Uint || kind == Kind::Int || kind == Kind::Double; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // Valid only for the matching kind.
  std::string_view text() const { return {str, size}; }
  std::span<const Value> elements() const { return {items, size}; }
  inline std::span<const Member> object_members() const;

  // A number of any kind as the nearest double; nothing for other kinds.
  std::optional<double> number() const {
    switch (kind) {
      case Kind::Uint:
        return static_cast<double>(uint);
      case Kind::Int:
        return static_cast<double>(sint);
      case Kind::Double:
        return real;
      default:
        return std::nullopt;
    }
  }

  // The value of the last member named exactly `name`, or null when this is
  // not an object or has no such member. Linear in the member count.
  inline const Value* find(std::string_view name) const;
};

struct Member {
  const char* name_data = nullptr;
  std::uint32_t name_size = 0;
  Value value;

  std::string_view name() const { return {name_data, name_size}; }
};

inline std::span<const Member> Value::object_members() const { return {members, size}; }

inline const Value* Value::find(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  for (std::uint32_t i = size; i-- > 0;) {
    const Member& m = members[i];
    if (m.name_size == name.size() && name.compare(0, name.size(), m.name_data, m.name_size) == 0)
      return &m.value;
  }
  return nullptr;
}

}  // namespace veltadex::json
