// A page reader as R holds it: an external pointer whose finalizer stops and
// frees the reader, and which keeps the R raw vectors the reader is still
// converting. Needs no R header.
#pragma once

#include <cstddef>
#include <memory>

#include "core/page_reader.h"
#include "rinterface/handle.h"

namespace veltadex::r {

// The reader's R object, of class "veltadex_page_reader".
Handle make_reader_object(std::unique_ptr<PageReader> reader);

// The reader of an R object made by make_reader_object in this process;
// throws UsageError for anything else (another object, a reader that was
// saved and read back, one made before this process was forked).
PageReader& reader_of(Sexp object);

// Queues `page` (a raw vector, or anything else, which fails with
// `reason`) with its label and keeps the raw vector alive until the reader
// is done with it. The reader converts it once started (PageReader::start).
void queue_page(Sexp object, Sexp page, std::string label, std::string reason);
// The same for the bytes of failed page `page` (0-based) given again
// (PageReader::replace).
void replace_page(Sexp object, std::size_t page, Sexp bytes, std::string reason);

// Lets go of the raw vectors the reader no longer reads.
void release_pages(Sexp object);

}  // namespace veltadex::r
