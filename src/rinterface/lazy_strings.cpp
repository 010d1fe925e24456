// The lazy character vector class. data1 is an external pointer to the
// texts and their storage (its finalizer frees them); data2 holds the made
// strings: R's NULL before any read, then a list of chunks of kChunk strings
// each made at its first read, then the whole STRSXP once every string is
// made, when the texts and their storage are freed. Every string a method
// returns is held by data2, so none is ever unreachable.
//
// The methods run inside R's own C code: they never throw, never raise an R
// error of their own and never evaluate R code. Allocation failures are R's
// own errors, raised from R's frames.
#include "rinterface/lazy_strings.h"

#include <climits>
#include <cstring>
#include <utility>

#include "rinterface/objects.h"
#include "rinterface/r.h"
#include "rinterface/unwind.h"

// After R's own headers, which it needs.
#include <R_ext/Altrep.h>

namespace veltadex::r {

namespace {

constexpr R_xlen_t kChunk = 1024;

struct LazyTexts {
  std::vector<OptText> texts;
  std::shared_ptr<const void> storage;
  R_xlen_t length = 0;
  R_xlen_t chunks_made = 0;
  bool has_absent = false;  // an absent text: not free of NA
  int no_na = -1;           // whether no text gives NA; -1 until asked

  R_xlen_t chunks() const { return (length + kChunk - 1) / kChunk; }
  void release() noexcept {
    std::vector<OptText>().swap(texts);
    storage.reset();
  }
};

R_altrep_class_t lazy_class;

// As objects.cpp makes the strings of eager vectors, so that both are
// identical(): NUL bytes give NA, texts are UTF-8. Texts longer than an R
// string never get here (lazy_character_vector leaves them to the eager path).
SEXP make_string(const OptText& t) {
  if (!t.present()) return NA_STRING;
  if (t.size == 0) return R_BlankString;
  if (std::memchr(t.data, '\0', t.size) != nullptr) return NA_STRING;
  return Rf_mkCharLenCE(t.data, static_cast<int>(t.size), CE_UTF8);
}

LazyTexts* texts_of(SEXP x) {
  return static_cast<LazyTexts*>(R_ExternalPtrAddr(R_altrep_data1(x)));
}

void finalize(SEXP pointer) {
  delete static_cast<LazyTexts*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// Makes every string not made yet, keeps the whole vector in data2 and frees
// the texts.
SEXP make_whole(SEXP x) {
  SEXP made = R_altrep_data2(x);
  if (TYPEOF(made) == STRSXP) return made;
  LazyTexts* lazy = texts_of(x);
  const R_xlen_t n = lazy->length;
  SEXP whole = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t c = 0, from = 0; from < n; ++c, from += kChunk) {
    const R_xlen_t to = from + kChunk < n ? from + kChunk : n;
    SEXP chunk = made == R_NilValue ? R_NilValue : VECTOR_ELT(made, c);
    if (chunk != R_NilValue) {
      for (R_xlen_t i = from; i < to; ++i) SET_STRING_ELT(whole, i, STRING_ELT(chunk, i - from));
    } else {
      for (R_xlen_t i = from; i < to; ++i)
        SET_STRING_ELT(whole, i, make_string(lazy->texts[static_cast<std::size_t>(i)]));
    }
  }
  R_set_altrep_data2(x, whole);
  UNPROTECT(1);
  lazy->release();
  return whole;
}

R_xlen_t length_method(SEXP x) {
  SEXP made = R_altrep_data2(x);
  if (TYPEOF(made) == STRSXP) return XLENGTH(made);
  return texts_of(x)->length;
}

SEXP elt_method(SEXP x, R_xlen_t i) {
  SEXP made = R_altrep_data2(x);
  if (TYPEOF(made) == STRSXP) return STRING_ELT(made, i);
  LazyTexts* lazy = texts_of(x);
  if (made == R_NilValue) {
    made = Rf_allocVector(VECSXP, lazy->chunks());
    R_set_altrep_data2(x, made);
  }
  const R_xlen_t c = i / kChunk;
  SEXP chunk = VECTOR_ELT(made, c);
  if (chunk == R_NilValue) {
    const R_xlen_t from = c * kChunk;
    const R_xlen_t size = from + kChunk < lazy->length ? kChunk : lazy->length - from;
    chunk = PROTECT(Rf_allocVector(STRSXP, size));
    for (R_xlen_t k = 0; k < size; ++k)
      SET_STRING_ELT(chunk, k, make_string(lazy->texts[static_cast<std::size_t>(from + k)]));
    SET_VECTOR_ELT(made, c, chunk);
    UNPROTECT(1);
    // A reader that went through every chunk reads the whole vector: give
    // it the plain one and free the texts.
    if (++lazy->chunks_made == lazy->chunks()) return STRING_ELT(make_whole(x), i);
  }
  return STRING_ELT(chunk, i - c * kChunk);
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
  SEXP made = R_altrep_data2(x);
  return TYPEOF(made) == STRSXP ? static_cast<const void*>(STRING_PTR_RO(made)) : nullptr;
}

int no_na_method(SEXP x) {
  // Once made, the strings can be changed through the data pointer: unknown.
  if (TYPEOF(R_altrep_data2(x)) == STRSXP) return 0;
  LazyTexts* lazy = texts_of(x);
  if (lazy->no_na < 0) {
    bool none = !lazy->has_absent;
    for (std::size_t i = 0; none && i < lazy->texts.size(); ++i) {
      const OptText& t = lazy->texts[i];
      none = t.size == 0 || std::memchr(t.data, '\0', t.size) == nullptr;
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
  SEXP made = R_altrep_data2(x);
  if (TYPEOF(made) == STRSXP) {
    Rprintf(" veltadex lazy strings, all made (len=%lld)\n", static_cast<long long>(XLENGTH(made)));
  } else {
    const LazyTexts* lazy = texts_of(x);
    Rprintf(" veltadex lazy strings (len=%lld, %lld of %lld chunks made)\n",
            static_cast<long long>(lazy->length), static_cast<long long>(lazy->chunks_made),
            static_cast<long long>(lazy->chunks()));
  }
  return TRUE;
}

}  // namespace

bool lazy_strings_wanted() {
  bool wanted = true;
  with_r([&] {
    SEXP option = Rf_GetOption1(Rf_install("veltadex.lazy_strings"));
    wanted = !(TYPEOF(option) == LGLSXP && XLENGTH(option) == 1 && LOGICAL(option)[0] == FALSE);
  });
  return wanted;
}

Handle lazy_character_vector(std::vector<OptText>&& texts, std::shared_ptr<const void> storage) {
  std::size_t absent = 0;
  bool too_long = false;
  for (const OptText& t : texts) {
    absent += !t.present();
    too_long |= t.size > static_cast<std::size_t>(INT_MAX);
  }
  // Nothing to save, or R's error for a text too long to be a string, which
  // the eager path raises.
  if (texts.empty() || absent == texts.size() || too_long) return optional_character_vector(texts);

  auto lazy = std::make_unique<LazyTexts>();
  lazy->length = static_cast<R_xlen_t>(texts.size());
  lazy->has_absent = absent > 0;
  lazy->texts = std::move(texts);
  lazy->storage = std::move(storage);
  Handle out;
  with_r([&] {
    SEXP pointer = PROTECT(R_MakeExternalPtr(lazy.get(), R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer, finalize, FALSE);
    lazy.release();  // the finalizer owns it now
    SEXP vector = PROTECT(R_new_altrep(lazy_class, pointer, R_NilValue));
    try {
      out = Handle(vector);
    } catch (...) {
      UNPROTECT(2);
      throw;
    }
    UNPROTECT(2);
  });
  return out;
}

void register_lazy_strings(void* dll) {
  lazy_class =
      R_make_altstring_class("veltadex_lazy_strings", "veltadex", static_cast<DllInfo*>(dll));
  R_set_altrep_Length_method(lazy_class, length_method);
  R_set_altrep_Inspect_method(lazy_class, inspect_method);
  R_set_altrep_Duplicate_method(lazy_class, duplicate_method);
  R_set_altvec_Dataptr_method(lazy_class, dataptr_method);
  R_set_altvec_Dataptr_or_null_method(lazy_class, dataptr_or_null_method);
  R_set_altstring_Elt_method(lazy_class, elt_method);
  R_set_altstring_Set_elt_method(lazy_class, set_elt_method);
  R_set_altstring_No_NA_method(lazy_class, no_na_method);
}

}  // namespace veltadex::r
