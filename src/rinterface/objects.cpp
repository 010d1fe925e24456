#include "rinterface/objects.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <thread>

#include "base/failure.h"
#include "base/interrupt.h"
#include "base/utf8.h"
#include "rinterface/r.h"
#include "rinterface/strings.h"
#include "rinterface/type_names.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

namespace {

// The one buffer whose address marks the text read from NA_character_.
constexpr char kMissingText[] = "NA";

}  // namespace

SEXP make_char(const char* data, std::size_t size) {
  if (data == kMissingText) return NA_STRING;
  if (size == 0) return R_BlankString;
  if (size > static_cast<std::size_t>(INT_MAX))
    Rf_error("a text of %.0f bytes is longer than an R string can be", static_cast<double>(size));
  if (std::memchr(data, '\0', size) != nullptr) return NA_STRING;
  return Rf_mkCharLenCE(data, static_cast<int>(size), CE_UTF8);
}

namespace {

SEXP symbol_for(const char* name) {
  if (std::strcmp(name, "names") == 0) return R_NamesSymbol;
  if (std::strcmp(name, "class") == 0) return R_ClassSymbol;
  if (std::strcmp(name, "dim") == 0) return R_DimSymbol;
  return Rf_install(name);
}

// Makes a vector and fills it in one locked, protected section.
template <class Fill>
Handle make_filled(SEXPTYPE type, std::size_t length, Fill fill) {
  Handle out;
  with_r([&] {
    out = Handle(Rf_allocVector(type, static_cast<R_xlen_t>(length)));
    fill(out.get());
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

namespace {
template <class T>
Handle optional_texts(std::span<const T> texts) {
  return make_filled(STRSXP, texts.size(), [&](SEXP v) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      SET_STRING_ELT(v, static_cast<R_xlen_t>(i), make_char(texts[i]));
  });
}
}  // namespace

Handle optional_character_vector(std::span<const OptText> texts) { return optional_texts(texts); }
Handle optional_character_vector(std::span<const TextRef> texts) { return optional_texts(texts); }

Handle character_scalar(std::string_view text) {
  return make_filled(STRSXP, 1,
                     [&](SEXP v) { SET_STRING_ELT(v, 0, make_char(text.data(), text.size())); });
}

Handle list_from(std::span<Handle> items) {
  Handle out = make_filled(VECSXP, items.size(), [&](SEXP v) {
    for (std::size_t i = 0; i < items.size(); ++i)
      SET_VECTOR_ELT(v, static_cast<R_xlen_t>(i), items[i].get() ? items[i].get() : R_NilValue);
  });
  for (Handle& item : items) item.reset();
  return out;
}

// list_from() and set_names() in one locked, protected section: a result's
// few R objects cost one entry into R rather than three.
Handle named_list(std::span<Handle> items, std::span<const std::string_view> names) {
  if (names.size() != items.size()) throw Failure("Length of names does not match vector.");
  Handle out = make_filled(VECSXP, items.size(), [&](SEXP v) {
    for (std::size_t i = 0; i < items.size(); ++i)
      SET_VECTOR_ELT(v, static_cast<R_xlen_t>(i), items[i].get() ? items[i].get() : R_NilValue);
    SEXP n = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
    for (std::size_t i = 0; i < names.size(); ++i)
      SET_STRING_ELT(n, static_cast<R_xlen_t>(i), make_char(names[i].data(), names[i].size()));
    Rf_setAttrib(v, R_NamesSymbol, n);
    UNPROTECT(1);
  });
  for (Handle& item : items) item.reset();
  return out;
}

double na_real() { return R_NaReal; }

double one_based(std::size_t index) {
  return index == Failure::kUnknown ? R_NaReal : static_cast<double>(index) + 1;
}

void set_attribute(const Handle& target, std::string_view name, const Handle& value) {
  std::string key(name);
  with_r([&] {
    Rf_setAttrib(target.get(), symbol_for(key.c_str()), value.get() ? value.get() : R_NilValue);
  });
}

void set_text_attribute(const Handle& target, std::string_view name, std::string_view value) {
  const std::string key(name);
  // The text made and set in one protected section: no handle for it.
  with_r([&] {
    SEXP text = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(text, 0, make_char(value.data(), value.size()));
    Rf_setAttrib(target.get(), symbol_for(key.c_str()), text);
    UNPROTECT(1);
  });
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
  if (Rf_xlength(n) != Rf_xlength(target.get()))
    return std::string("Length of names does not match vector.");
  set_attribute(target, "names", names);
  return std::nullopt;
}

namespace {

// How an evaluation ended: with a value, an R error, or R's own error for a
// limit of setTimeLimit() reached during the evaluation, which is the
// caller's way of ending the call, not a failure of the code.
struct Evaluation {
  enum { kValue, kError, kTimeLimit } outcome = kValue;
  char message[512] = {0};  // the error's message, cut to fit
};

// function(m): whether m is one of R's time-limit messages, in the session's
// language. Made at load and kept for the session.
SEXP time_limit_test_ = nullptr;

// Two ways to catch an R error of an evaluation, with the same outcome.
//
// The quick one forces `expr` inside function(expr, exit = return(NULL)),
// under a calling error handler established from C. On an error the handler
// keeps the condition and leaves through the promise `exit`, made in that
// function's frame, as tryCatch() leaves: the function returns NULL, and all
// that the jump passes is R's own frames and the handler's, which holds no
// C++ object. Its success path costs one closure call and a handler entry;
// R_tryCatch() builds its handlers in R code (do.call("tryCatch")) on every
// call, several times the cost of the Sys.timezone() it guards.
//
// R calls a calling handler of an error through .handleSimpleError() and
// base::quote(), looked up from the global environment: where the user's
// code masks either, only R_tryCatch()'s exiting handler still sees the
// error, and the evaluation takes that road.
//
// An interrupt is no error and jumps past both. The functions are made at
// load and kept for the session.
SEXP catcher_ = nullptr;
// function(catcher): forces `exit` in the innermost frame of `catcher`;
// returns only where there is none (the error came before its frame).
SEXP leave_ = nullptr;
SEXP handle_simple_error_ = nullptr;  // the symbol .handleSimpleError

struct Attempt {
  SEXP call;
  SEXP kept;  // a list of one, protected, for the condition
  bool failed = false;
};

SEXP attempt_body(void* data) { return Rf_eval(static_cast<Attempt*>(data)->call, R_GlobalEnv); }

SEXP attempt_failed(SEXP condition, void* data) {
  auto* a = static_cast<Attempt*>(data);
  SET_VECTOR_ELT(a->kept, 0, condition);
  a->failed = true;
  SEXP leave = PROTECT(Rf_lang2(leave_, catcher_));
  Rf_eval(leave, R_BaseEnv);
  // Not left: the error goes on to the handlers established before ours.
  UNPROTECT(1);
  a->failed = false;
  SET_VECTOR_ELT(a->kept, 0, R_NilValue);
  return R_NilValue;
}

// Base's `::` and .handleSimpleError, found at load.
SEXP base_colons_ = nullptr;
SEXP base_handle_simple_error_ = nullptr;

// Whether the global environment finds R's own .handleSimpleError and `::`.
bool calling_handlers_reach_base() {
  return Rf_findVar(R_DoubleColonSymbol, R_GlobalEnv) == base_colons_ &&
         Rf_findVar(handle_simple_error_, R_GlobalEnv) == base_handle_simple_error_;
}

struct Guarded {
  SEXP expression;
  SEXP condition = R_NilValue;  // protected by R_tryCatch() until it returns
  bool failed = false;
};

SEXP guarded_body(void* data) {
  return Rf_eval(static_cast<Guarded*>(data)->expression, R_GlobalEnv);
}

SEXP guarded_failed(SEXP condition, void* data) {
  auto* g = static_cast<Guarded*>(data);
  g->failed = true;
  g->condition = condition;
  return condition;
}

// "error", made at load and kept for the session.
SEXP error_class_ = nullptr;

void note_error(SEXP condition, Evaluation& e) {
  e.outcome = Evaluation::kError;
  // A condition is a list whose first element is its message.
  if (TYPEOF(condition) != VECSXP || Rf_xlength(condition) == 0) return;
  SEXP m = VECTOR_ELT(condition, 0);
  if (TYPEOF(m) == STRSXP && time_limit_test_ != nullptr) {
    SEXP test = PROTECT(Rf_lang2(time_limit_test_, m));
    SEXP yes = Rf_eval(test, R_BaseEnv);
    UNPROTECT(1);
    if (TYPEOF(yes) == LGLSXP && Rf_xlength(yes) == 1 && LOGICAL(yes)[0] == TRUE) {
      e.outcome = Evaluation::kTimeLimit;
      return;
    }
  }
  if (TYPEOF(m) == STRSXP && Rf_xlength(m) > 0 && STRING_ELT(m, 0) != NA_STRING) {
    // Cut at a character boundary: the message ends up in an R string.
    const std::string_view text = Rf_translateCharUTF8(STRING_ELT(m, 0));
    const std::size_t n = utf8_prefix_length(text, sizeof e.message - 1);
    std::memcpy(e.message, text.data(), n);
    e.message[n] = '\0';
  }
}

// One expression evaluated in R's global environment under the catcher: the
// value, or R_NilValue with the outcome and message noted. For a time limit
// the condition comes back, to be raised again once R's handler stack is
// back. The result is unprotected.
SEXP evaluate(SEXP expression, Evaluation& e) {
  SEXP value, condition;
  if (calling_handlers_reach_base()) {
    Attempt a{PROTECT(Rf_lang2(catcher_, expression)), PROTECT(Rf_allocVector(VECSXP, 1))};
    value = R_withCallingErrorHandler(attempt_body, &a, attempt_failed, &a);
    UNPROTECT(2);
    if (!a.failed) return value;
    condition = VECTOR_ELT(a.kept, 0);
  } else {
    Guarded g{expression};
    value = R_tryCatch(guarded_body, &g, error_class_, guarded_failed, &g, nullptr, nullptr);
    if (!g.failed) return value;
    condition = value;
  }
  PROTECT(condition);
  note_error(condition, e);
  UNPROTECT(1);
  return e.outcome == Evaluation::kTimeLimit ? condition : R_NilValue;
}

// A function made from R code at load, its environment R's base environment,
// so that no name of the user's masks what it calls; kept for the session.
SEXP session_function(const char* code) {
  SEXP text = PROTECT(Rf_mkString(code));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(text, 1, &status, R_NilValue));
  if (status != PARSE_OK || Rf_xlength(parsed) != 1) Rf_error("veltadex: cannot make %s", code);
  SEXP fun = PROTECT(Rf_eval(VECTOR_ELT(parsed, 0), R_BaseEnv));
  R_PreserveObject(fun);
  UNPROTECT(3);
  return fun;
}

}  // namespace

void prepare_session_objects() {
  if (time_limit_test_ == nullptr)
    time_limit_test_ = session_function(
        "function(m) length(m) == 1L && m %in% gettext(c(\"reached elapsed time limit\", "
        "\"reached CPU time limit\", \"reached session elapsed time limit\", "
        "\"reached session CPU time limit\"), domain = \"R\")");
  if (error_class_ == nullptr) {
    error_class_ = Rf_mkString("error");
    R_PreserveObject(error_class_);
  }
  handle_simple_error_ = Rf_install(".handleSimpleError");
  base_colons_ = Rf_findVar(R_DoubleColonSymbol, R_BaseEnv);
  base_handle_simple_error_ = Rf_findVar(handle_simple_error_, R_BaseEnv);
  if (catcher_ == nullptr) catcher_ = session_function("function(expr, exit = return(NULL)) expr");
  if (leave_ == nullptr)
    leave_ = session_function(
        "function(catcher) {"
        "  for (i in rev(seq_len(sys.nframe() - 1L)))"
        "    if (identical(sys.function(i), catcher))"
        "      return(get(\"exit\", envir = sys.frame(i), inherits = FALSE))"
        "}");
}

namespace {
// R's thread only, as every poll.
bool polls_held = false;
int slow_polls = 0;
// When R was last asked. A poll within kPollGap of it asks nothing: entering
// R costs more than a small call's rows, and Ctrl-C waits a millisecond at
// most for it.
constexpr std::chrono::microseconds kPollGap{1000};
std::chrono::steady_clock::time_point last_check{};
}  // namespace

void hold_polls_until_interrupt(bool hold) { polls_held = hold; }
void slow_next_polls(int count) { slow_polls = count; }

Poll interrupt_poll() {
  return [] {
    const auto check = [] {
      last_check = std::chrono::steady_clock::now();
      stop_on_jump([] { R_CheckUserInterrupt(); });
    };
    if (slow_polls > 0) {
      --slow_polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return check();
    }
    if (!polls_held) {
      if (std::chrono::steady_clock::now() - last_check < kPollGap) return;
      return check();
    }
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

namespace {

// The library evaluates a few fixed texts, each on every call: parsed once
// for the session, since the same text always parses to the same code.
struct ParsedText {
  char text[64];
  std::size_t size;
  SEXP parsed;
};
ParsedText parsed_texts[8];
std::size_t parsed_count = 0;

SEXP parsed_before(std::string_view code) {
  for (std::size_t i = 0; i < parsed_count; ++i)
    if (std::string_view(parsed_texts[i].text, parsed_texts[i].size) == code)
      return parsed_texts[i].parsed;
  return nullptr;
}

void keep_parsed(std::string_view code, SEXP parsed) {
  if (parsed_count == std::size(parsed_texts) || code.size() > sizeof parsed_texts[0].text) return;
  R_PreserveObject(parsed);
  ParsedText& entry = parsed_texts[parsed_count++];
  std::memcpy(entry.text, code.data(), code.size());
  entry.size = code.size();
  entry.parsed = parsed;
}

}  // namespace

EvalResult eval_text(std::string_view code) {
  EvalResult out;
  Handle text, fresh, stop;
  stop_on_jump([&] {
    SEXP parsed = parsed_before(code);
    if (parsed == nullptr) {
      text = Handle(Rf_allocVector(STRSXP, 1));
      SET_STRING_ELT(text.get(), 0, make_char(code.data(), code.size()));
      ParseStatus status;
      fresh = Handle(R_ParseVector(text.get(), -1, &status, R_NilValue));
      if (status != PARSE_OK) {
        out.failure = "could not parse the R code: " + std::string(code);
        return;
      }
      if (!Rf_isExpression(fresh.get())) {
        out.failure = "the R code is not an expression: " + std::string(code);
        return;
      }
      parsed = fresh.get();
      keep_parsed(code, parsed);
    }
    out.value = Handle(R_NilValue);
    const R_xlen_t n = Rf_xlength(parsed);
    for (R_xlen_t i = 0; i < n; ++i) {
      Evaluation e;
      SEXP v = evaluate(VECTOR_ELT(parsed, i), e);
      out.value = Handle(v);
      if (e.outcome == Evaluation::kTimeLimit) {
        // The caller's limit ends the call: its error goes on to the
        // caller's handlers as R raised it.
        stop = Handle(Rf_lang2(Rf_install("stop"), v));
        Rf_eval(stop.get(), R_BaseEnv);
      }
      if (e.outcome != Evaluation::kValue) {
        out.value = Handle();
        out.failure = "evaluation of the R code failed: " + std::string(code) + ": " + e.message;
        return;
      }
    }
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
