// One cell as the cell readers see it, whichever parser gave it. The readers
// are written once against this interface and instantiated for the value
// model (the exact reader's rows, object texts) and for the fast parser's
// document (dom_cell.h), so the two roads cannot read a cell differently.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace veltadex::json {

// What a reader may ask of a cell. An absent cell (no member of that name)
// answers as null and has no members or elements.
template <class C>
concept Cell = std::copyable<C> && requires(const C c, std::string_view name) {
  { c.kind() } -> std::same_as<Kind>;
  { c.is_string() } -> std::same_as<bool>;
  { c.is_bool() } -> std::same_as<bool>;
  { c.is_object() } -> std::same_as<bool>;
  { c.is_array() } -> std::same_as<bool>;
  // Valid only for the matching kind.
  { c.text() } -> std::same_as<std::string_view>;
  { c.boolean() } -> std::same_as<bool>;
  // A number of any kind as the nearest double; nothing for other kinds.
  { c.number() } -> std::same_as<std::optional<double>>;
  // The last member named exactly `name`; absent when there is none or this
  // is no object.
  { c.find(name) } -> std::same_as<C>;
  // An object with no members (valid only for objects).
  { c.empty_object() } -> std::same_as<bool>;
  // Elements of an array, as cells (valid only for arrays).
  { c.size() } -> std::same_as<std::size_t>;
  c.items().begin();
  c.items().end();
};

// A cell of the value model: nullptr is absent.
class ValueCell {
 public:
  ValueCell() = default;
  explicit ValueCell(const Value* v) : v_(v) {}

  Kind kind() const { return v_ ? v_->kind : Kind::Null; }
  bool is_string() const { return v_ && v_->is_string(); }
  bool is_bool() const { return v_ && v_->is_bool(); }
  bool is_object() const { return v_ && v_->is_object(); }
  bool is_array() const { return v_ && v_->is_array(); }
  std::string_view text() const { return v_->text(); }
  bool boolean() const { return v_->boolean; }
  std::optional<double> number() const { return v_ ? v_->number() : std::nullopt; }
  ValueCell find(std::string_view name) const { return ValueCell(v_ ? v_->find(name) : nullptr); }
  bool empty_object() const { return v_->size == 0; }
  std::size_t size() const { return v_->size; }

  class Iterator {
   public:
    explicit Iterator(const Value* at) : at_(at) {}
    ValueCell operator*() const { return ValueCell(at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    const Value* at_;
  };
  struct Items {
    const Value *first, *last;
    Iterator begin() const { return Iterator(first); }
    Iterator end() const { return Iterator(last); }
  };
  Items items() const { return {v_->items, v_->items + v_->size}; }

  const Value* value() const { return v_; }

 private:
  const Value* v_ = nullptr;
};

static_assert(Cell<ValueCell>);

}  // namespace veltadex::json
