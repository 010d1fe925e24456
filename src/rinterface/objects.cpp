#include "rinterface/objects.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "base/failure.h"
#include "base/interrupt.h"
#include "base/utf8.h"
#include "rinterface/r.h"
#include "rinterface/type_names.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

namespace {

// The one buffer whose address marks the text read from NA_character_.
constexpr char kMissingText[] = "NA";

// A text as an R string. R strings cannot hold NUL bytes, so a text with one
// has no R form and becomes NA rather than an R error. A text longer than an
// R string can be is R's error, raised here rather than let the length wrap
// to a negative int.
SEXP make_char(const char* data, std::size_t size) {
  if (data == kMissingText) return NA_STRING;
  if (size == 0) return R_BlankString;
  if (size > static_cast<std::size_t>(INT_MAX))
    Rf_error("a text of %.0f bytes is longer than an R string can be", static_cast<double>(size));
  if (std::memchr(data, '\0', size) != nullptr) return NA_STRING;
  return Rf_mkCharLenCE(data, static_cast<int>(size), CE_UTF8);
}

SEXP symbol_for(const char* name) {
  if (std::strcmp(name, "names") == 0) return R_NamesSymbol;
  if (std::strcmp(name, "class") == 0) return R_ClassSymbol;
  if (std::strcmp(name, "dim") == 0) return R_DimSymbol;
  return Rf_install(name);
}

// Makes a vector and fills it in one locked, protected section; the handle is
// made last so no R jump can pass over it.
template <class Fill>
Handle make_filled(SEXPTYPE type, std::size_t length, Fill fill) {
  Handle out;
  with_r([&] {
    SEXP v = Rf_allocVector(type, static_cast<R_xlen_t>(length));
    PROTECT(v);
    // R's own jumps reset the PROTECT stack; a C++ failure (the store out of
    // memory) must balance it here.
    try {
      fill(v);
      out = Handle(v);
    } catch (...) {
      UNPROTECT(1);
      throw;
    }
    UNPROTECT(1);
  });
  return out;
}

}  // namespace

Handle alloc_vector(Type type, std::size_t length) {
  return make_filled(static_cast<SEXPTYPE>(type), length, [](SEXP) {});
}

Handle double_vector(std::span<const double> values) {
  return make_filled(REALSXP, values.size(), [&](SEXP v) {
    if (!values.empty()) std::memcpy(REAL(v), values.data(), values.size() * sizeof(double));
  });
}

Handle integer_vector(std::span<const int> values) {
  return make_filled(INTSXP, values.size(), [&](SEXP v) {
    if (!values.empty()) std::memcpy(INTEGER(v), values.data(), values.size() * sizeof(int));
  });
}

Handle logical_vector(std::span<const int> values) {
  return make_filled(LGLSXP, values.size(), [&](SEXP v) {
    if (!values.empty()) std::memcpy(LOGICAL(v), values.data(), values.size() * sizeof(int));
  });
}

Handle logical_scalar(bool value) {
  return make_filled(LGLSXP, 1, [&](SEXP v) { LOGICAL(v)[0] = value ? 1 : 0; });
}

Handle character_vector(std::span<const std::string_view> texts) {
  return make_filled(STRSXP, texts.size(), [&](SEXP v) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      SET_STRING_ELT(v, static_cast<R_xlen_t>(i), make_char(texts[i].data(), texts[i].size()));
  });
}

Handle optional_character_vector(std::span<const OptText> texts) {
  return make_filled(STRSXP, texts.size(), [&](SEXP v) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const OptText& t = texts[i];
      SET_STRING_ELT(v, static_cast<R_xlen_t>(i),
                     t.present() ? make_char(t.data, t.size) : NA_STRING);
    }
  });
}

Handle character_scalar(std::string_view text) {
  return make_filled(STRSXP, 1, [&](SEXP v) { SET_STRING_ELT(v, 0, make_char(text.data(), text.size())); });
}

Handle list_from(std::span<Handle> items) {
  Handle out = make_filled(VECSXP, items.size(), [&](SEXP v) {
    for (std::size_t i = 0; i < items.size(); ++i)
      SET_VECTOR_ELT(v, static_cast<R_xlen_t>(i), items[i].get() ? items[i].get() : R_NilValue);
  });
  for (Handle& item : items) item.reset();
  return out;
}

Handle named_list(std::span<Handle> items, std::span<const std::string_view> names) {
  Handle list = list_from(items);
  if (auto failure = set_names(list, character_vector(names))) throw Failure(*failure);
  return list;
}

double na_real() { return R_NaReal; }

void set_attribute(const Handle& target, std::string_view name, const Handle& value) {
  std::string key(name);
  with_r([&] { Rf_setAttrib(target.get(), symbol_for(key.c_str()), value.get() ? value.get() : R_NilValue); });
}

void set_text_attribute(const Handle& target, std::string_view name, std::string_view value) {
  run_locked([&] { set_attribute(target, name, character_scalar(value)); });
}

void set_pair_attribute(const Handle& target, std::string_view name, std::uint64_t first,
                        std::uint64_t second) {
  const double pair[2] = {static_cast<double>(first), static_cast<double>(second)};
  run_locked([&] { set_attribute(target, name, double_vector(pair)); });
}

std::optional<std::string> set_names(const Handle& target, const Handle& names) {
  SEXP n = names.get() ? names.get() : R_NilValue;
  if (!Rf_isVector(n) && !Rf_isList(n))
    return std::string("Expected Vector, got ") + type_name(TYPEOF(n));
  if (Rf_xlength(n) != Rf_xlength(target.get())) return std::string("Length of names does not match vector.");
  set_attribute(target, "names", names);
  return std::nullopt;
}

namespace {

// One expression evaluated under an R error handler: an error comes back as
// an outcome instead of a jump. An interrupt is no failure and still jumps
// (Ctrl-C during the evaluation stops the call).
struct Evaluation {
  SEXP expression;
  // kTimeLimit: R's own error for a limit of setTimeLimit() reached during
  // the evaluation, which is the caller's way of ending the call, not a
  // failure of the code.
  enum { kValue, kError, kTimeLimit } outcome = kValue;
  char message[512] = {0};  // the error's message, cut to fit
};

// function(m): whether m is one of R's time-limit messages, in the session's
// language. Made at load and kept for the session.
SEXP time_limit_test_ = nullptr;

SEXP evaluate(void* data) { return Rf_eval(static_cast<Evaluation*>(data)->expression, R_GlobalEnv); }

SEXP caught(SEXP condition, void* data) {
  auto* e = static_cast<Evaluation*>(data);
  e->outcome = Evaluation::kError;
  // A condition is a list whose first element is its message.
  if (TYPEOF(condition) == VECSXP && Rf_xlength(condition) > 0) {
    SEXP m = VECTOR_ELT(condition, 0);
    if (TYPEOF(m) == STRSXP && time_limit_test_ != nullptr) {
      SEXP test = PROTECT(Rf_lang2(time_limit_test_, m));
      SEXP yes = Rf_eval(test, R_BaseEnv);
      UNPROTECT(1);
      if (TYPEOF(yes) == LGLSXP && Rf_xlength(yes) == 1 && LOGICAL(yes)[0] == TRUE) {
        e->outcome = Evaluation::kTimeLimit;
        return condition;  // raised again once R's handler stack is back
      }
    }
    if (TYPEOF(m) == STRSXP && Rf_xlength(m) > 0 && STRING_ELT(m, 0) != NA_STRING) {
      // Cut at a character boundary: the message ends up in an R string.
      const std::string_view text = Rf_translateCharUTF8(STRING_ELT(m, 0));
      const std::size_t n = utf8_prefix_length(text, sizeof e->message - 1);
      std::memcpy(e->message, text.data(), n);
      e->message[n] = '\0';
    }
  }
  return R_NilValue;
}

// "error", made at load and kept for the session.
SEXP caught_classes_ = nullptr;
SEXP caught_classes() { return caught_classes_; }

}  // namespace

void prepare_session_objects() {
  if (caught_classes_ == nullptr) {
    SEXP classes = PROTECT(Rf_mkString("error"));
    R_PreserveObject(classes);
    UNPROTECT(1);
    caught_classes_ = classes;
  }
  if (time_limit_test_ == nullptr) {
    SEXP text = PROTECT(Rf_mkString(
        "function(m) length(m) == 1L && m %in% gettext(c(\"reached elapsed time limit\", "
        "\"reached CPU time limit\", \"reached session elapsed time limit\", "
        "\"reached session CPU time limit\"), domain = \"R\")"));
    ParseStatus status;
    SEXP parsed = PROTECT(R_ParseVector(text, 1, &status, R_NilValue));
    if (status == PARSE_OK && Rf_xlength(parsed) == 1) {
      SEXP fun = PROTECT(Rf_eval(VECTOR_ELT(parsed, 0), R_BaseEnv));
      R_PreserveObject(fun);
      UNPROTECT(1);
      time_limit_test_ = fun;
    }
    UNPROTECT(2);
  }
}

namespace {
// R's thread only, as every poll.
bool polls_held = false;
int slow_polls = 0;
}  // namespace

void hold_polls_until_interrupt(bool hold) { polls_held = hold; }
void slow_next_polls(int count) { slow_polls = count; }

Poll interrupt_poll() {
  return [] {
    const auto check = [] { stop_on_jump([] { R_CheckUserInterrupt(); }); };
    if (slow_polls > 0) {
      --slow_polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!polls_held) return check();
    for (int i = 0; i < 6000; ++i) {
      // Released while R checks: the interrupt's handlers may call us again.
      polls_held = false;
      check();
      polls_held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    polls_held = false;
  };
}

EvalResult eval_text(std::string_view code) {
  EvalResult out;
  stop_on_jump([&] {
    SEXP text = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(text, 0, make_char(code.data(), code.size()));
    ParseStatus status;
    SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    if (status != PARSE_OK) {
      UNPROTECT(2);
      out.failure = "could not parse the R code: " + std::string(code);
      return;
    }
    if (!Rf_isExpression(parsed)) {
      UNPROTECT(2);
      out.failure = "the R code is not an expression: " + std::string(code);
      return;
    }
    SEXP value = R_NilValue;
    PROTECT_INDEX index;
    PROTECT_WITH_INDEX(value, &index);
    const R_xlen_t n = Rf_xlength(parsed);
    for (R_xlen_t i = 0; i < n; ++i) {
      Evaluation e{VECTOR_ELT(parsed, i)};
      SEXP v = R_tryCatch(evaluate, &e, caught_classes(), caught, &e, nullptr, nullptr);
      if (e.outcome == Evaluation::kTimeLimit) {
        // The caller's limit ends the call: its error goes on to the
        // caller's handlers as R raised it.
        PROTECT(v);
        Rf_eval(PROTECT(Rf_lang2(Rf_install("stop"), v)), R_BaseEnv);
      }
      if (e.outcome != Evaluation::kValue) {
        UNPROTECT(3);
        out.failure = "evaluation of the R code failed: " + std::string(code) + ": " + e.message;
        return;
      }
      REPROTECT(value = v, index);
    }
    try {
      out.value = Handle(value);
    } catch (...) {
      UNPROTECT(3);
      throw;
    }
    UNPROTECT(3);
  });
  return out;
}

std::optional<std::string_view> read_text(Sexp object) {
  SEXP x = object;
  if (TYPEOF(x) == STRSXP) {
    if (Rf_xlength(x) != 1) return std::nullopt;
    x = STRING_ELT(x, 0);
  } else if (TYPEOF(x) == SYMSXP) {
    x = PRINTNAME(x);
  }
  if (TYPEOF(x) != CHARSXP) return std::nullopt;
  if (x == NA_STRING) return std::string_view(kMissingText, 2);
  return std::string_view(CHAR(x), static_cast<std::size_t>(LENGTH(x)));
}

bool is_missing_text(std::string_view text) { return text.data() == kMissingText; }

bool is_raw(Sexp object) { return TYPEOF(object) == RAWSXP; }

std::span<const std::uint8_t> raw_bytes(Sexp raw) {
  const R_xlen_t n = Rf_xlength(raw);
  if (n == 0) return {};
  // Read-only: RAW() asks for a writable pointer, which makes a wrapper
  // object (a raw vector with attributes added) copy its whole payload, and
  // this R's RAW_RO() is RAW() underneath; DATAPTR_RO() asks an ALTREP
  // vector for its data read-only.
  return {static_cast<const std::uint8_t*>(DATAPTR_RO(raw)), static_cast<std::size_t>(n)};
}

std::size_t list_length(Sexp list) {
  return list == R_NilValue ? 0 : static_cast<std::size_t>(Rf_xlength(list));
}

Sexp list_element(Sexp list, std::size_t index) {
  return VECTOR_ELT(list, static_cast<R_xlen_t>(index));
}

Sexp Batch::alloc(Type type, std::size_t length) {
  return Rf_allocVector(static_cast<SEXPTYPE>(type), static_cast<R_xlen_t>(length));
}

double* Batch::doubles(Sexp vector) { return REAL(vector); }

int* Batch::integers(Sexp vector) { return INTEGER(vector); }

void Batch::set_element(Sexp list, std::size_t index, Sexp value) {
  SET_VECTOR_ELT(list, static_cast<R_xlen_t>(index), value);
}

void Batch::set_attribute(Sexp target, const char* name, Sexp value) {
  Rf_setAttrib(target, symbol_for(name), value);
}

void Batch::set_dim(Sexp target, std::size_t rows, std::size_t columns) {
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = static_cast<int>(rows);
  INTEGER(dim)[1] = static_cast<int>(columns);
  Rf_setAttrib(target, R_DimSymbol, dim);
  UNPROTECT(1);
}

namespace detail {
void run_batch(void (*fn)(void*, Batch&), void* data) {
  with_r([&] {
    Batch b;
    fn(data, b);
  });
}
}  // namespace detail

}  // namespace veltadex::r
