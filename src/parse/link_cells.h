// Readers of url, photo and document cells. Links are formed verbatim: no
// separator is added or removed and nothing is escaped.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "lib/json/arena.h"
#include "lib/json/value.h"

namespace veltadex {

struct UrlEntry {
  std::optional<std::string_view> url;
  std::optional<std::string_view> description;
};

UrlEntry read_url_cell(const json::Value* cell);

// The link is built in `arena`, which must outlive its use.
std::optional<std::string_view> read_photo_cell(const json::Value* cell, std::string_view meta_url,
                                                json::Arena& arena);
std::optional<std::string_view> read_document_cell(const json::Value* cell, std::string_view meta_url,
                                                   json::Arena& arena);

// The text of member `name` when it is a JSON string.
std::optional<std::string_view> string_member(const json::Value& object, std::string_view name);

}  // namespace veltadex
