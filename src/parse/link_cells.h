// Readers of url, photo and document cells. Links are formed verbatim: no
// separator is added or removed and nothing is escaped.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "json/arena.h"
#include "json/cell.h"
#include "json/value.h"

namespace veltadex {

struct UrlEntry {
  std::optional<std::string_view> url;
  std::optional<std::string_view> description;
};

// The text of member `name` when it is a JSON string.
template <json::Cell C>
std::optional<std::string_view> string_member(C object, std::string_view name) {
  const C v = object.find(name);
  if (!v.is_string()) return std::nullopt;
  return v.text();
}
inline std::optional<std::string_view> string_member(const json::Value& object,
                                                     std::string_view name) {
  return string_member(json::ValueCell(&object), name);
}

template <json::Cell C>
UrlEntry read_url_cell(C cell) {
  if (!cell.is_object()) return {};
  return {string_member(cell, "url"), string_member(cell, "description")};
}

// The link is kept in `arena`, which must outlive its use; absent when the
// cell gives none.
template <json::Cell C>
TextRef read_photo_cell(C cell, std::string_view meta_url, json::Arena& arena) {
  if (!cell.is_string()) return {};
  return arena.keep_parts({meta_url, "/files/", cell.text()});
}

template <json::Cell C>
TextRef read_document_cell(C cell, std::string_view meta_url, json::Arena& arena) {
  if (!cell.is_object()) return {};
  std::optional<std::string_view> file_id = string_member(cell, "file_id");
  if (!file_id) return {};
  std::string_view filename = string_member(cell, "filename").value_or("");
  std::string_view content_type = string_member(cell, "content_type").value_or("");
  return arena.keep_parts(
      {meta_url, "/files/", *file_id, "?filename=", filename, "&content_type=", content_type});
}

// The same for a cell of the value model (nullptr when absent).
inline UrlEntry read_url_cell(const json::Value* cell) {
  return read_url_cell(json::ValueCell(cell));
}
inline TextRef read_photo_cell(const json::Value* cell, std::string_view meta_url,
                               json::Arena& arena) {
  return read_photo_cell(json::ValueCell(cell), meta_url, arena);
}
inline TextRef read_document_cell(const json::Value* cell, std::string_view meta_url,
                                  json::Arena& arena) {
  return read_document_cell(json::ValueCell(cell), meta_url, arena);
}

}  // namespace veltadex
