// Character vectors whose strings are made when R first reads them. R's
// string cache is visited by every collection, so a result of a million
// texts that nobody reads would slow the whole session; these vectors keep
// the column's own text storage instead and make each string once, on
// demand. Needs no R header.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "base/opt_text.h"
#include "rinterface/handle.h"

namespace veltadex::r {

// False when the session set options(veltadex.lazy_strings = FALSE): the
// caller then makes every string at once.
bool lazy_strings_wanted();

// A character vector of the texts, equal to optional_character_vector's.
// `storage` keeps the bytes the texts point into; the vector holds it (and
// the text list, which is taken) until it is collected or every string is
// made. Columns of fewer than eight texts come back as plain vectors.
Handle lazy_character_vector(std::vector<TextRef>&& texts, std::shared_ptr<const void> storage);
// The same over texts in pieces, in order (the chunks of a column), taken
// as they are: no text list is copied.
Handle lazy_character_vector(std::vector<std::vector<TextRef>>&& pieces,
                             std::shared_ptr<const void> storage);
// The same over lists that `owner` keeps (a reader's chunks, shared by
// every collect): nothing is taken or copied. `collectable`: the texts go
// once R collects the vector (no reader keeps them), so they count towards
// collect_if_texts_grew().
// `known`, where the arenas that hold every text say so, spares reading
// each text's length at the start.
struct KnownTexts {
  std::size_t bytes = 0;          // what the texts take
  std::size_t longest_bound = 0;  // no text is longer
};
Handle lazy_character_vector(std::span<const std::span<const TextRef>> pieces,
                             std::shared_ptr<const void> owner, std::shared_ptr<const void> storage,
                             bool collectable = false, const KnownTexts* known = nullptr);

// Asks R for a full collection when the texts of collectable lazy vectors
// have grown, since the last collection asked for here, by at least what
// survived it, and by a floor: called at the start of a call, so that
// results the session dropped give their memory back before the call needs
// it. On R's thread; an interrupt during the collection
// ends the call (Interrupted).
void collect_if_texts_grew();

// Registers the vector class with R; called once from R_init_veltadex with
// its DllInfo.
void register_lazy_strings(void* dll);

}  // namespace veltadex::r
