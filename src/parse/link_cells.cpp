#include "parse/link_cells.h"

#include <cstring>
#include <initializer_list>

namespace veltadex {

namespace {

std::string_view concat(json::Arena& arena, std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  char* out = arena.allocate<char>(size);
  std::size_t at = 0;
  for (std::string_view p : parts) {
    if (!p.empty()) std::memcpy(out + at, p.data(), p.size());
    at += p.size();
  }
  return {out, size};
}

}  // namespace

std::optional<std::string_view> string_member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->text();
}

UrlEntry read_url_cell(const json::Value* cell) {
  if (cell == nullptr || !cell->is_object()) return {};
  return {string_member(*cell, "url"), string_member(*cell, "description")};
}

std::optional<std::string_view> read_photo_cell(const json::Value* cell, std::string_view meta_url,
                                                json::Arena& arena) {
  if (cell == nullptr || !cell->is_string()) return std::nullopt;
  return concat(arena, {meta_url, "/files/", cell->text()});
}

std::optional<std::string_view> read_document_cell(const json::Value* cell, std::string_view meta_url,
                                                   json::Arena& arena) {
  if (cell == nullptr || !cell->is_object()) return std::nullopt;
  std::optional<std::string_view> file_id = string_member(*cell, "file_id");
  if (!file_id) return std::nullopt;
  std::string_view filename = string_member(*cell, "filename").value_or("");
  std::string_view content_type = string_member(*cell, "content_type").value_or("");
  return concat(arena, {meta_url, "/files/", *file_id, "?filename=", filename, "&content_type=",
                        content_type});
}

}  // namespace veltadex
