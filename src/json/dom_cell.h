// A cell of the fast parser's document, read in place: the tape is asked for
// what a reader needs and nothing is rebuilt. Valid while the document is.
#pragma once

#include <simdjson.h>

#include <cstdint>

#include "json/cell.h"
#include "json/run_parser.h"

namespace veltadex::json {

class DomCell {
 public:
  DomCell() = default;
  explicit DomCell(simdjson::dom::element e) : e_(e), present_(true) {}

  Kind kind() const {
    if (!present_) return Kind::Null;
    switch (e_.type()) {
      case simdjson::dom::element_type::ARRAY:
        return Kind::Array;
      case simdjson::dom::element_type::OBJECT:
        return Kind::Object;
      // A non-negative INT64 is what the value model calls Uint.
      case simdjson::dom::element_type::INT64:
        return e_.get_int64().value_unsafe() < 0 ? Kind::Int : Kind::Uint;
      case simdjson::dom::element_type::UINT64:
        return Kind::Uint;
      case simdjson::dom::element_type::DOUBLE:
        return Kind::Double;
      case simdjson::dom::element_type::STRING:
        return Kind::String;
      case simdjson::dom::element_type::BOOL:
        return Kind::Bool;
      case simdjson::dom::element_type::NULL_VALUE:
        return Kind::Null;
      // Newer releases know integers beyond 64 bits, but only when asked to
      // keep them: as configured the parser refuses them and the exact
      // reader takes the page.
      default:
        return Kind::Null;
    }
  }
  bool is_string() const { return is(simdjson::dom::element_type::STRING); }
  bool is_bool() const { return is(simdjson::dom::element_type::BOOL); }
  bool is_object() const { return is(simdjson::dom::element_type::OBJECT); }
  bool is_array() const { return is(simdjson::dom::element_type::ARRAY); }
  std::string_view text() const { return e_.get_string().value_unsafe(); }
  bool boolean() const { return e_.get_bool().value_unsafe(); }
  std::optional<double> number() const {
    if (!present_) return std::nullopt;
    switch (e_.type()) {
      // As the value model converts Int and Uint: the same rounding.
      case simdjson::dom::element_type::INT64:
        return static_cast<double>(e_.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64:
        return static_cast<double>(e_.get_uint64().value_unsafe());
      case simdjson::dom::element_type::DOUBLE:
        return e_.get_double().value_unsafe();
      default:
        return std::nullopt;
    }
  }
  DomCell find(std::string_view name) const {
    simdjson::dom::object o;
    if (!present_ || e_.get_object().get(o) != simdjson::SUCCESS) return {};
    // The last of a duplicated name, as the value model finds it.
    DomCell found;
    for (auto it = o.begin(); it != o.end(); ++it)
      if (it.key_equals(name)) found = DomCell(it.value());
    return found;
  }
  bool empty_object() const {
    simdjson::dom::object o = e_.get_object().value_unsafe();
    return !(o.begin() != o.end());
  }
  std::size_t size() const { return item_count(e_); }

  class Iterator {
   public:
    explicit Iterator(simdjson::dom::array::iterator at) : at_(at) {}
    DomCell operator*() const { return DomCell(*at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    simdjson::dom::array::iterator at_;
  };
  struct Items {
    simdjson::dom::array a;
    Iterator begin() const { return Iterator(a.begin()); }
    Iterator end() const { return Iterator(a.end()); }
  };
  Items items() const { return {e_.get_array().value_unsafe()}; }

 private:
  bool is(simdjson::dom::element_type t) const { return present_ && e_.type() == t; }

  simdjson::dom::element e_;
  bool present_ = false;
};

static_assert(Cell<DomCell>);

}  // namespace veltadex::json
