// The lazy character vector class. data1 is an external pointer to the
// texts and their storage (its finalizer frees them); data2 is R's NULL until
// the first read, then the STRSXP of all strings, filled a group of kGroup
// strings at a time as reads reach the group. Once every group is made the
// texts and their storage are freed and data2 is the plain vector. Every
// string a method returns is held by data2, so none is ever unreachable.
//
// The methods run inside R's own C code: they never throw, never raise an R
// error of their own and never evaluate R code. Allocation failures are R's
// own errors, raised from R's frames.
#include "rinterface/lazy_strings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "json/warm_pool.h"
#include "rinterface/keep_loaded.h"
#include "rinterface/objects.h"
#include "rinterface/r.h"
#include "rinterface/strings.h"
#include "rinterface/unwind.h"

// After R's own headers, which it needs.
#include <R_ext/Altrep.h>

namespace veltadex::r {

namespace {

constexpr R_xlen_t kGroup = 1024;
// Vectors of fewer texts are made eagerly.
constexpr std::size_t kEagerTexts = 8;

// Bytes the lazy vectors' texts hold outside R's heap (their entries and
// bytes), which R's collector cannot see, and what was held right after
// the last collection asked for here. R's thread only.
std::size_t outside_held = 0, outside_after_collect = 0;
// The least growth that asks for a collection. A full one takes tens of
// milliseconds in a session with a few packages loaded; calls that leave
// this much text behind save more than that in fresh pages once the blocks
// it frees are reused (measured on 100,000-row calls), and those blocks
// fill the warm pool.
constexpr std::size_t kCollectAfter = warm::kMaxKeptBytes;

struct LazyTexts {
  // The texts in pieces, as the conversion's chunks left them; starts[k] is
  // the index of piece k's first text, with the length at the end. `owner`
  // keeps the pieces' lists and `storage` the bytes they point into.
  std::vector<std::span<const TextRef>> pieces;
  std::vector<R_xlen_t> starts;
  std::shared_ptr<const void> owner, storage;
  std::vector<unsigned char> group_made;  // per group of data2: filled yet
  const SEXP* strings = nullptr;          // data2's elements, read without a call
  R_xlen_t length = 0;
  R_xlen_t groups_made = 0;
  bool complete = false;    // every string made, texts freed
  int no_na = -1;           // whether no text gives NA; -1 until asked
  std::size_t outside = 0;  // its share of outside_held

  LazyTexts() = default;
  LazyTexts(const LazyTexts&) = delete;
  LazyTexts& operator=(const LazyTexts&) = delete;
  ~LazyTexts() { outside_held -= outside; }

  R_xlen_t groups() const { return (length + kGroup - 1) / kGroup; }
  void release() noexcept {
    std::vector<std::span<const TextRef>>().swap(pieces);
    std::vector<R_xlen_t>().swap(starts);
    std::vector<unsigned char>().swap(group_made);
    owner.reset();
    storage.reset();
    outside_held -= outside;
    outside = 0;
    complete = true;
  }
};

R_altrep_class_t lazy_class;

LazyTexts* texts_of(SEXP x) {
  return static_cast<LazyTexts*>(R_ExternalPtrAddr(R_altrep_data1(x)));
}

void finalize(SEXP pointer) {
  delete static_cast<LazyTexts*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// The vector of made strings, allocated at the first read; slots of groups
// not made yet hold placeholders that no method returns.
SEXP strings_of(SEXP x, LazyTexts* lazy) {
  SEXP made = R_altrep_data2(x);
  if (made == R_NilValue) {
    made = Rf_allocVector(STRSXP, lazy->length);
    R_set_altrep_data2(x, made);
    lazy->strings = STRING_PTR_RO(made);
  }
  return made;
}

void make_group(SEXP made, LazyTexts* lazy, R_xlen_t c) {
  const R_xlen_t from = c * kGroup;
  const R_xlen_t to = from + kGroup < lazy->length ? from + kGroup : lazy->length;
  // The piece that holds `from`, then on through the pieces.
  std::size_t k = static_cast<std::size_t>(
      std::upper_bound(lazy->starts.begin(), lazy->starts.end(), from) - lazy->starts.begin() - 1);
  // The eager vectors' strings, so that both are identical(); texts longer
  // than an R string, make_char's one error, never get here
  // (lazy_character_vector leaves them to the eager path).
  for (R_xlen_t i = from; i < to; ++i) {
    while (i >= lazy->starts[k + 1]) ++k;
    SET_STRING_ELT(made, i,
                   make_char(lazy->pieces[k][static_cast<std::size_t>(i - lazy->starts[k])]));
  }
  lazy->group_made[static_cast<std::size_t>(c)] = 1;
  // Every string made: the texts are no longer needed.
  if (++lazy->groups_made == lazy->groups()) lazy->release();
}

// Makes every string not made yet; the texts are then freed.
SEXP make_whole(SEXP x) {
  LazyTexts* lazy = texts_of(x);
  SEXP made = strings_of(x, lazy);
  for (R_xlen_t c = 0; !lazy->complete; ++c)
    if (!lazy->group_made[static_cast<std::size_t>(c)]) make_group(made, lazy, c);
  return made;
}

R_xlen_t length_method(SEXP x) { return texts_of(x)->length; }

SEXP elt_method(SEXP x, R_xlen_t i) {
  LazyTexts* lazy = texts_of(x);
  if (!lazy->complete) {
    SEXP made = strings_of(x, lazy);
    const R_xlen_t c = i / kGroup;
    if (!lazy->group_made[static_cast<std::size_t>(c)]) make_group(made, lazy, c);
  }
  return lazy->strings[i];
}

void set_elt_method(SEXP x, R_xlen_t i, SEXP value) {
  SEXP whole = make_whole(x);
  SET_STRING_ELT(whole, i, value);
}

void* dataptr_method(SEXP x, Rboolean) {
  // The vector is plain from now on; writers change data2 itself.
  return const_cast<SEXP*>(STRING_PTR_RO(make_whole(x)));
}

const void* dataptr_or_null_method(SEXP x) {
  if (!texts_of(x)->complete) return nullptr;
  return STRING_PTR_RO(R_altrep_data2(x));
}

int no_na_method(SEXP x) {
  // Once made, the strings can be changed through the data pointer: unknown.
  LazyTexts* lazy = texts_of(x);
  if (lazy->complete) return 0;
  if (lazy->no_na < 0) {
    bool none = true;
    for (const std::span<const TextRef> piece : lazy->pieces)
      for (std::size_t i = 0; none && i < piece.size(); ++i) {
        const std::string_view t = piece[i].view();
        none =
            piece[i].present() && (t.empty() || std::memchr(t.data(), '\0', t.size()) == nullptr);
      }
    lazy->no_na = none ? 1 : 0;
  }
  return lazy->no_na;
}

SEXP duplicate_method(SEXP x, Rboolean) {
  // A copy is made to be changed: a plain vector, sharing the strings.
  return Rf_duplicate(make_whole(x));
}

Rboolean inspect_method(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  const LazyTexts* lazy = texts_of(x);
  if (lazy->complete) {
    Rprintf(" veltadex lazy strings, all made (len=%lld)\n", static_cast<long long>(lazy->length));
  } else {
    Rprintf(" veltadex lazy strings (len=%lld, %lld of %lld chunks made)\n",
            static_cast<long long>(lazy->length), static_cast<long long>(lazy->groups_made),
            static_cast<long long>(lazy->groups()));
  }
  return TRUE;
}

}  // namespace

bool lazy_strings_wanted() {
  bool wanted = true;
  with_r([&] {
    // Symbols live for the session: looked up once.
    static SEXP name = nullptr;
    if (name == nullptr) name = Rf_install("veltadex.lazy_strings");
    SEXP option = Rf_GetOption1(name);
    wanted = !(TYPEOF(option) == LGLSXP && XLENGTH(option) == 1 && LOGICAL(option)[0] == FALSE);
  });
  return wanted;
}

Handle lazy_character_vector(std::vector<TextRef>&& texts, std::shared_ptr<const void> storage) {
  std::vector<std::vector<TextRef>> pieces;
  pieces.push_back(std::move(texts));
  return lazy_character_vector(std::move(pieces), std::move(storage));
}

Handle lazy_character_vector(std::vector<std::vector<TextRef>>&& pieces,
                             std::shared_ptr<const void> storage) {
  auto lists = std::make_shared<const std::vector<std::vector<TextRef>>>(std::move(pieces));
  const std::vector<std::span<const TextRef>> spans(lists->begin(), lists->end());
  return lazy_character_vector(spans, std::move(lists), std::move(storage));
}

Handle lazy_character_vector(std::span<const std::span<const TextRef>> pieces,
                             std::shared_ptr<const void> owner, std::shared_ptr<const void> storage,
                             bool collectable, const KnownTexts* known) {
  // A vector's finalizer calls into this library whenever R collects it,
  // even after R has unloaded the library (library.dynam.unload, as package
  // reloading in development does): from the first vector on, the library
  // stays mapped for the rest of the session.
  keep_library_loaded();
  std::size_t length = 0, bytes = 0;
  bool too_long = false;
  for (const std::span<const TextRef> piece : pieces) length += piece.size();
  if (known && known->longest_bound <= static_cast<std::size_t>(INT_MAX)) {
    // Known without reading each text's length: a pass over every text
    // costs as much as the bytes they fill.
    bytes = known->bytes;
  } else {
    for (const std::span<const TextRef> piece : pieces)
      for (const TextRef& t : piece) {
        const std::size_t size = t.view().size();
        too_long |= size > static_cast<std::size_t>(INT_MAX);
        bytes += size;
      }
  }
  // R's error for a text too long to be a string, which the eager path
  // raises. A few texts cost less made now than a lazy vector's set-up and
  // finalizer. A column of missing texts alone stays lazy too: a member no
  // row has costs nothing until it is read.
  if (length < kEagerTexts || too_long) {
    std::vector<TextRef> texts;
    texts.reserve(length);
    for (const std::span<const TextRef> piece : pieces)
      texts.insert(texts.end(), piece.begin(), piece.end());
    return optional_character_vector(texts);
  }

  auto lazy = std::make_unique<LazyTexts>();
  lazy->length = static_cast<R_xlen_t>(length);
  lazy->group_made.assign(static_cast<std::size_t>(lazy->groups()), 0);
  if (collectable) {
    lazy->outside = bytes + length * sizeof(TextRef);
    outside_held += lazy->outside;
  }
  R_xlen_t at = 0;
  for (const std::span<const TextRef> piece : pieces) {
    if (piece.empty()) continue;
    lazy->starts.push_back(at);
    at += static_cast<R_xlen_t>(piece.size());
    lazy->pieces.push_back(piece);
  }
  lazy->starts.push_back(at);
  lazy->owner = std::move(owner);
  lazy->storage = std::move(storage);
  // The pointer first, then the texts moved in: a failure on the way
  // leaves them with `lazy`, which frees them.
  Handle pointer, out;
  with_r([&] {
    pointer = Handle(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer.get(), finalize, FALSE);
    R_SetExternalPtrAddr(pointer.get(), lazy.release());
    out = Handle(R_new_altrep(lazy_class, pointer.get(), R_NilValue));
  });
  return out;
}

void collect_if_texts_grew() {
  // R's collector runs when R's own heap grows; the texts of the lazy
  // vectors it would free are outside that heap. Results that a loop drops
  // would otherwise pile up, holding the arena blocks the next call could
  // reuse warm, until R's own objects ask for a collection. Waiting for
  // growth by what survived the last one keeps a session that keeps its
  // results from collecting more often than at every doubling.
  outside_after_collect = std::min(outside_after_collect, outside_held);
  if (outside_held - outside_after_collect < std::max(kCollectAfter, outside_after_collect)) return;
  // Set first: a call from a finalizer the collection runs asks for none.
  outside_after_collect = outside_held;
  stop_on_jump([] {
    SEXP call = PROTECT(Rf_lang2(Rf_install("gc"), Rf_ScalarLogical(FALSE)));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
  });
  outside_after_collect = outside_held;
}

namespace {
void set_methods(R_altrep_class_t cls) {
  R_set_altrep_Length_method(cls, length_method);
  R_set_altrep_Inspect_method(cls, inspect_method);
  R_set_altrep_Duplicate_method(cls, duplicate_method);
  R_set_altvec_Dataptr_method(cls, dataptr_method);
  R_set_altvec_Dataptr_or_null_method(cls, dataptr_or_null_method);
  R_set_altstring_Elt_method(cls, elt_method);
  R_set_altstring_Set_elt_method(cls, set_elt_method);
  R_set_altstring_No_NA_method(cls, no_na_method);
}
}  // namespace

void register_lazy_strings(void* dll) {
  // Loaded again after an unload (the library stayed mapped): R gave the
  // vectors made before the unload R's default methods, which refuse to
  // read them; they are this library's again. R keeps every class for good.
  const R_altrep_class_t previous = lazy_class;
  lazy_class =
      R_make_altstring_class("veltadex_lazy_strings", "veltadex", static_cast<DllInfo*>(dll));
  set_methods(lazy_class);
  if (R_SEXP(previous) != nullptr && R_SEXP(previous) != R_SEXP(lazy_class)) set_methods(previous);
}

}  // namespace veltadex::r
