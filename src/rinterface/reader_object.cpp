#include "rinterface/reader_object.h"

#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "rinterface/keep_loaded.h"
#include "rinterface/objects.h"
#include "rinterface/r.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

namespace {

// What the external pointer owns. The raw vectors being converted sit in a
// list in the pointer's protected slot, one slot per page in flight; slots
// are used again once their page is done.
struct ReaderObject {
  std::unique_ptr<PageReader> reader;
  pid_t owner = getpid();
  std::map<std::size_t, R_xlen_t> slot_of_page;
  std::vector<R_xlen_t> free_slots;
};

void finalize(SEXP pointer) {
  auto* object = static_cast<ReaderObject*>(R_ExternalPtrAddr(pointer));
  if (!object) return;
  R_ClearExternalPtr(pointer);
  // In a forked child the reader's threads and locks are the parent's:
  // leave them alone, the process's end frees the memory.
  if (object->owner != getpid()) return;
  delete object;  // stops the conversion and joins its threads
}

ReaderObject& object_of(Sexp object) {
  if (TYPEOF(object) != EXTPTRSXP || !Rf_inherits(object, "veltadex_page_reader") ||
      R_ExternalPtrTag(object) != Rf_install("veltadex_page_reader"))
    throw UsageError("`reader` must be a page reader made by page_reader()");
  auto* reader = static_cast<ReaderObject*>(R_ExternalPtrAddr(object));
  if (!reader)
    throw UsageError(
        "this page reader no longer exists: it was saved and read back, or its session ended. "
        "A reader lives only in the R session that made it; make a new one with page_reader()");
  if (reader->owner != getpid())
    throw UsageError(
        "this page reader belongs to the process it was made in, not to this forked one; "
        "make a new one here with page_reader()");
  return *reader;
}

}  // namespace

Handle make_reader_object(std::unique_ptr<PageReader> reader) {
  // The finalizer is this library's code, run whenever R collects the reader.
  keep_library_loaded();
  auto object = std::make_unique<ReaderObject>();
  object->reader = std::move(reader);
  object->free_slots = {3, 2, 1, 0};  // the first list's
  // The pointer first, then the reader moved in: a failure on the way
  // leaves the reader with `object`, which stops and frees it.
  Handle out;
  with_r([&] {
    out = Handle(R_MakeExternalPtr(nullptr, Rf_install("veltadex_page_reader"), R_NilValue));
    // At the session's end too: no conversion may outlive the process's
    // own clean-up.
    R_RegisterCFinalizerEx(out.get(), finalize, TRUE);
    Rf_setAttrib(out.get(), R_ClassSymbol, Rf_mkString("veltadex_page_reader"));
    R_SetExternalPtrProtected(out.get(), Rf_allocVector(VECSXP, 4));
    R_SetExternalPtrAddr(out.get(), object.release());
  });
  return out;
}

PageReader& reader_of(Sexp object) { return *object_of(object).reader; }

namespace {

// Holds `page` in a slot of the pointer's list until the reader lets go of
// it, and gives `use` its bytes; the slot is freed again if `use` throws.
template <class Use>
void hold_page(Sexp pointer, ReaderObject& object, Sexp page, Use use) {
  R_xlen_t slot = -1;
  with_r([&] {
    SEXP pages = R_ExternalPtrProtected(pointer);
    if (object.free_slots.empty()) {
      const R_xlen_t n = XLENGTH(pages);
      // Nothing allocates between the new list's making and its joining the
      // pointer: it needs no protection.
      SEXP grown = Rf_allocVector(VECSXP, 2 * n);
      for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(grown, i, VECTOR_ELT(pages, i));
      R_SetExternalPtrProtected(pointer, grown);
      pages = grown;
      for (R_xlen_t i = 2 * n; i > n; --i) object.free_slots.push_back(i - 1);
    }
    slot = object.free_slots.back();
    SET_VECTOR_ELT(pages, slot, page);
  });
  object.free_slots.pop_back();
  try {
    // The slot's entry is made first: once the reader has the bytes,
    // nothing may fail before the slot is known to hold them.
    std::map<std::size_t, R_xlen_t> spare;
    spare.emplace(0, slot);
    auto entry = spare.extract(spare.begin());
    // An ALTREP raw vector may allocate (or fail) to give its bytes.
    PageBytes bytes;
    with_r([&] { bytes = raw_bytes(page); });
    entry.key() = use(bytes);
    object.slot_of_page.insert(std::move(entry));
  } catch (...) {
    with_r([&] { SET_VECTOR_ELT(R_ExternalPtrProtected(pointer), slot, R_NilValue); });
    object.free_slots.push_back(slot);
    throw;
  }
}

}  // namespace

void queue_page(Sexp pointer, Sexp page, std::string label, std::string reason) {
  ReaderObject& object = object_of(pointer);
  if (TYPEOF(page) != RAWSXP) {
    object.reader->queue(std::nullopt, std::move(label), std::move(reason));
    return;
  }
  hold_page(pointer, object, page, [&](PageBytes bytes) {
    return object.reader->queue(bytes, std::move(label), std::move(reason));
  });
}

void replace_page(Sexp pointer, std::size_t number, Sexp page, std::string reason) {
  ReaderObject& object = object_of(pointer);
  if (TYPEOF(page) != RAWSXP) {
    object.reader->replace(number, std::nullopt, std::move(reason));
    return;
  }
  hold_page(pointer, object, page, [&](PageBytes bytes) {
    object.reader->replace(number, bytes, std::move(reason));
    return number;
  });
}

void release_pages(Sexp pointer) {
  ReaderObject& object = object_of(pointer);
  for (std::size_t page : object.reader->released()) {
    const auto it = object.slot_of_page.find(page);
    if (it == object.slot_of_page.end()) continue;
    const R_xlen_t slot = it->second;
    object.slot_of_page.erase(it);
    with_r([&] { SET_VECTOR_ELT(R_ExternalPtrProtected(pointer), slot, R_NilValue); });
    object.free_slots.push_back(slot);
  }
}

}  // namespace veltadex::r
