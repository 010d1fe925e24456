// The registered .Call routines: argument checks, failures turned into R
// errors, and the library's entry point. Nothing leaves a routine but its
// result or an R error raised from a frame that holds no C++ object.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/interrupt.h"
#include "base/utf8.h"
#include "core/field_type.h"
#include "json/reader.h"
#include "rinterface/cleanup.h"
#include "rinterface/lazy_strings.h"
#include "rinterface/metadata.h"
#include "rinterface/objects.h"
#include "rinterface/r.h"
#include "rinterface/routines.h"
#include "rinterface/type_names.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

namespace {

// An argument that does not convert; its message becomes the R error as is.
struct ArgumentError {
  std::string message;
};

// What a routine hands back to its C frame. Plain data only, so R's error
// exit may leave the frame that holds it.
struct Outcome {
  enum Kind { kOk, kUnwind, kError } kind = kOk;
  SEXP value = R_NilValue;
  void* resume = nullptr;  // a jump's detached token (kUnwind), or none
  char message[512] = {0};
  char diagnostic[4096] = {0};
  // Where a Failure happened, 1-based; NA where not known.
  double page = NA_REAL, column = NA_REAL, row = NA_REAL;
  // The library's routines also write a failure's message to standard
  // error; the package's own functions' routines only raise it.
  bool report = true;
  const char* condition_class = "veltadex_error";
};

// Cut at a character boundary: R would refuse half a UTF-8 character.
void copy_text(char* dst, std::size_t capacity, std::string_view text) {
  const std::size_t n = utf8_prefix_length(text, capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

void end_with_jump(Outcome& out, const ResumeToken& token) {
  ResumeToken kept = token;
  out.kind = Outcome::kUnwind;
  out.resume = kept.detach();
}

// Work deferred from destructors to after the C++ frames are gone (see
// cleanup.h). A jump out of it ends the call unless a jump already does: an
// interrupt during the clean-up of an interrupted call is that same stop.
void settle(Outcome& out) noexcept {
  try {
    run_deferred_cleanup();
  } catch (const RUnwind& unwind) {
    if (out.kind != Outcome::kUnwind) end_with_jump(out, unwind.token);
  } catch (const Interrupted& stop) {
    if (out.kind != Outcome::kUnwind) end_with_jump(out, stop.resume());
  } catch (...) {
    // Taking down a progress bar failed: the call's own outcome stands.
  }
}

// Failures are reported by kind: the library's routines as their contract
// says, the internal ones for the package's R functions with the reason as
// the message and nothing on standard error.
template <class Body>
void run_routine(Outcome& out, RoutineKind kind, const char* routine, Body&& body) noexcept {
  // The result stays held until the deferred clean-up, which runs R code,
  // is done.
  Handle result;
  try {
    result = body();
    out.kind = Outcome::kOk;
  } catch (const RUnwind& unwind) {
    end_with_jump(out, unwind.token);
  } catch (const Interrupted& stop) {
    // R's interrupt, caught by the poll: R goes on with it from the C frame.
    end_with_jump(out, stop.resume());
  } catch (const ArgumentError& e) {
    out.kind = Outcome::kError;
    copy_text(out.message, sizeof out.message, e.message);
  } catch (const UsageError& e) {
    out.kind = Outcome::kError;
    copy_text(out.message, sizeof out.message, e.what());
  } catch (const Failure& e) {
    out.kind = Outcome::kError;
    copy_text(out.diagnostic, sizeof out.diagnostic, e.what());
    copy_text(out.message, sizeof out.message, std::string("User function panicked: ") + routine);
    out.page = one_based(e.page);
    out.column = one_based(e.column);
    out.row = one_based(e.row);
  } catch (const std::exception& e) {
    out.kind = Outcome::kError;
    copy_text(out.diagnostic, sizeof out.diagnostic, e.what());
    copy_text(out.message, sizeof out.message, std::string("User function panicked: ") + routine);
  } catch (...) {
    out.kind = Outcome::kError;
    copy_text(out.diagnostic, sizeof out.diagnostic, "unknown failure");
    copy_text(out.message, sizeof out.message, std::string("User function panicked: ") + routine);
  }
  settle(out);
  if (out.kind == Outcome::kOk) {
    out.value = result.release();
    if (!out.value) out.value = R_NilValue;  // a routine that returns nothing
  }
  if (out.kind == Outcome::kError && kind == RoutineKind::kInternal) {
    out.report = false;
    if (out.diagnostic[0] == '\0') {
      // A misuse (a reader that no longer exists, a page that did not fail).
      copy_text(out.diagnostic, sizeof out.diagnostic, out.message);
      out.condition_class = "veltadex_argument_error";
    } else {
      copy_text(out.message, sizeof out.message, out.diagnostic);
    }
  }
}

// A failure of the routine's body: R's stop() with a condition of class
// veltadex_error (veltadex_argument_error for a misuse of an internal
// routine) that carries the failure's own message as `reason`, so that
// calling code can read what otherwise only reaches standard error, and
// where it happened as `page`, `column` and `row`. The package's R function
// native_failure() builds and raises it, with the call of the R function
// that made the .Call. This frame holds no C++ object: R's jump leaves here.
[[noreturn]] void raise_failure(const Outcome& out) {
  SEXP fun =
      PROTECT(Rf_lang3(Rf_install(":::"), Rf_install(kLibraryName), Rf_install("native_failure")));
  SEXP where = PROTECT(Rf_allocVector(REALSXP, 3));
  REAL(where)[0] = out.page;
  REAL(where)[1] = out.column;
  REAL(where)[2] = out.row;
  SEXP cls = PROTECT(Rf_mkString(out.condition_class));
  SEXP message = PROTECT(Rf_ScalarString(Rf_mkCharCE(out.message, CE_UTF8)));
  SEXP reason = PROTECT(Rf_ScalarString(Rf_mkCharCE(out.diagnostic, CE_UTF8)));
  SEXP call = PROTECT(Rf_lang5(fun, cls, message, reason, where));
  Rf_eval(call, R_BaseNamespace);
  UNPROTECT(6);  // not reached: native_failure() does not return
  Rf_error("%s", out.message);
}

// Called from the routine's C frame once every C++ object is gone; R's jumps
// leave from here.
SEXP finish(Outcome& out) {
  if (out.kind == Outcome::kUnwind) {
    if (out.resume) R_ContinueUnwind(detail::resume_token(out.resume));
    Rf_error("interrupted");  // a stop that carried no continuation of R's
  }
  if (out.kind == Outcome::kError) {
    if (out.diagnostic[0] == '\0') Rf_error("%s", out.message);
    if (out.report) REprintf("veltadex: %s\n", out.diagnostic);
    raise_failure(out);
  }
  return out.value;
}

bool is_missing_scalar(SEXP x) {
  if (Rf_xlength(x) != 1) return false;
  switch (TYPEOF(x)) {
    case LGLSXP:
      return LOGICAL(x)[0] == NA_LOGICAL;
    case INTSXP:
      return INTEGER(x)[0] == NA_INTEGER;
    case REALSXP:
      return R_IsNA(REAL(x)[0]) != 0;
    case CPLXSXP:
      return R_IsNA(COMPLEX(x)[0].r) != 0;
    case STRSXP:
      return STRING_ELT(x, 0) == NA_STRING;
    default:
      return false;
  }
}

bool is_ascii(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

std::string_view read_text_argument(SEXP x) {
  if (is_missing_scalar(x)) throw ArgumentError{"Must not be NA."};
  const R_xlen_t n = Rf_xlength(x);
  if (n == 0) throw ArgumentError{"Expected non zero length"};
  if (n > 1) throw ArgumentError{std::string("Expected Scalar, got ") + type_name(TYPEOF(x))};
  SEXP chars;
  if (TYPEOF(x) == STRSXP) {
    chars = STRING_ELT(x, 0);
  } else if (TYPEOF(x) == SYMSXP) {
    chars = PRINTNAME(x);
  } else {
    throw ArgumentError{std::string("Expected Strings got ") + type_name(TYPEOF(x))};
  }
  // Texts are UTF-8 whatever the string's declared encoding, translated as R
  // does for any C reader; UTF-8, ASCII and native strings in a UTF-8 locale
  // come back as they are stored. R refuses "bytes" strings with its own
  // error, and the translation lives in R's memory until the .Call returns.
  // A string marked UTF-8, or of ASCII bytes alone (which R never marks as
  // "bytes"), is what R's translation would give back: read in place.
  const char* stored = CHAR(chars);
  if (Rf_getCharCE(chars) == CE_UTF8 || is_ascii(stored, static_cast<std::size_t>(LENGTH(chars))))
    return {stored, static_cast<std::size_t>(LENGTH(chars))};
  const char* utf8 = nullptr;
  with_r([&] { utf8 = Rf_translateCharUTF8(chars); });
  return utf8;
}

bool read_bool_argument(SEXP x) {
  if (is_missing_scalar(x)) throw ArgumentError{"Must not be NA."};
  if (TYPEOF(x) != LGLSXP)
    throw ArgumentError{std::string("Expected Logicals got ") + type_name(TYPEOF(x))};
  const R_xlen_t n = Rf_xlength(x);
  if (n == 0) throw ArgumentError{"Expected non zero length"};
  if (n > 1) throw ArgumentError{std::string("Expected Scalar, got ") + type_name(TYPEOF(x))};
  return LOGICAL(x)[0] != 0;
}

Handle text(const char* s) { return character_scalar(s); }

Handle named(std::vector<Handle> items, std::vector<std::string_view> names) {
  return named_list(items, names);
}

Handle metadata_list() {
  std::vector<Handle> functions;
  for (const RoutineInfo& routine : routines()) {
    if (routine.kind != RoutineKind::kLibrary) continue;
    std::vector<Handle> args;
    for (const ArgumentInfo& arg : routine.args)
      args.push_back(named({text(arg.name), text(arg.type)}, {"name", "arg_type"}));
    functions.push_back(
        named({text(routine.doc), text(routine.name), text(routine.name), text(routine.name),
               list_from(args), text(routine.return_type), logical_scalar(routine.hidden)},
              {"doc", kImplementationKey, "mod_name", "r_name", "args", "return.type", "hidden"}));
  }
  std::vector<Handle> impls;
  return named({text(kLibraryName), list_from(functions), list_from(impls)},
               {"name", "functions", "impls"});
}

}  // namespace

}  // namespace veltadex::r

namespace {

using veltadex::r::Outcome;
using veltadex::r::RoutineKind;

// A library routine's call: its failures as its contract says, named after
// `routine`.
template <class Body>
SEXP library_call(const char* routine, Body&& body) {
  Outcome out;
  veltadex::r::run_routine(out, RoutineKind::kLibrary, routine, std::forward<Body>(body));
  return veltadex::r::finish(out);
}

// An internal routine's call: its failures carry the reason as the message
// and print nothing.
template <class Body>
SEXP internal_call(Body&& body) {
  Outcome out;
  veltadex::r::run_routine(out, RoutineKind::kInternal, "", std::forward<Body>(body));
  return veltadex::r::finish(out);
}

std::size_t page_index(SEXP page) {
  if (TYPEOF(page) != REALSXP || XLENGTH(page) != 1 || !(REAL(page)[0] >= 1))
    throw veltadex::r::ArgumentError{"page must be one positive number"};
  return static_cast<std::size_t>(REAL(page)[0]) - 1;
}

std::size_t batch_rows_argument(SEXP batch_rows) {
  if (TYPEOF(batch_rows) != REALSXP || XLENGTH(batch_rows) != 1 || !(REAL(batch_rows)[0] >= 1))
    throw veltadex::r::ArgumentError{"batch_rows must be one positive number"};
  const double rows = REAL(batch_rows)[0];
  return rows > 1e15 ? std::size_t{1} << 50 : static_cast<std::size_t>(rows);
}

}  // namespace

// The .Call entries, each named after its registered name (routine table
// below). The library's routines come first.
extern "C" {

SEXP wrap__parse_data_json(SEXP raw_json, SEXP header_col_names, SEXP header_col_types,
                           SEXP meta_url) {
  return library_call("parse_data_json", [&] {
    using namespace veltadex::r;
    if (!Rf_isNewList(raw_json))
      throw ArgumentError{std::string("Expected List got ") + type_name(TYPEOF(raw_json))};
    std::string_view names = read_text_argument(header_col_names);
    std::string_view types = read_text_argument(header_col_types);
    std::string_view url = read_text_argument(meta_url);
    return veltadex::parse_data_json(raw_json, names, types, url);
  });
}

SEXP wrap__is_empty_raw_json(SEXP raw_json) {
  return library_call("is_empty_raw_json", [&] { return veltadex::is_empty_raw_json(raw_json); });
}

SEXP wrap__get_veltadex_metadata(void) {
  return library_call("get_veltadex_metadata", [] { return veltadex::r::metadata_list(); });
}

SEXP wrap__make_veltadex_wrappers(SEXP use_symbols, SEXP package_name) {
  return library_call("make_veltadex_wrappers", [&] {
    using namespace veltadex::r;
    bool symbols = read_bool_argument(use_symbols);
    std::string_view package = read_text_argument(package_name);
    return character_scalar(make_wrapper_text(routines(), symbols, package));
  });
}

// The internal routines of the package's own R functions, which check the
// arguments first.

// A header array's entries, for the R functions to check the headers
// against each other before a conversion: a text gives the list (items,
// NULL); a header that is not a JSON array of strings gives (NULL, the
// reader's fault).
SEXP veltadex_header_items(SEXP header) {
  return internal_call([&] {
    using namespace veltadex::r;
    const veltadex::json::HeaderResult read =
        veltadex::json::read_header_array(read_text_argument(header));
    std::vector<Handle> parts(2);
    if (read.error) {
      parts[1] = character_scalar(read.error->to_string());
    } else {
      const std::vector<std::string_view> items(read.items.begin(), read.items.end());
      parts[0] = character_vector(items);
    }
    return named(std::move(parts), {"items", "error"});
  });
}

SEXP veltadex_zone(SEXP tz) {
  return internal_call([&] { return veltadex::resolve_zone(tz); });
}

// The data-type names the library reads, in the order of its type table.
SEXP veltadex_data_types(void) {
  return internal_call([] { return veltadex::r::character_vector(veltadex::field_type_names()); });
}

SEXP veltadex_parse_pages(SEXP raw_json, SEXP names, SEXP types, SEXP meta_url, SEXP zone) {
  return internal_call([&] {
    using namespace veltadex::r;
    if (!Rf_isNewList(raw_json)) throw ArgumentError{"pages must be a list"};
    return veltadex::parse_pages(raw_json, read_text_argument(names), read_text_argument(types),
                                 read_text_argument(meta_url), read_text_argument(zone));
  });
}

SEXP veltadex_reader_new(SEXP names, SEXP types, SEXP meta_url, SEXP zone, SEXP into,
                         SEXP batch_rows) {
  return internal_call([&] {
    using namespace veltadex::r;
    const std::size_t rows = batch_rows_argument(batch_rows);
    return veltadex::reader_new(read_text_argument(names), read_text_argument(types),
                                read_text_argument(meta_url), read_text_argument(zone),
                                read_text_argument(into), rows);
  });
}

SEXP veltadex_reader_add_files(SEXP reader, SEXP paths, SEXP labels) {
  return internal_call([&] {
    if (TYPEOF(paths) != VECSXP || TYPEOF(labels) != VECSXP ||
        Rf_xlength(labels) != Rf_xlength(paths))
      throw veltadex::r::ArgumentError{"paths and labels must be lists of one length"};
    return veltadex::reader_add_files(reader, paths, labels);
  });
}

SEXP veltadex_reader_close(SEXP reader) {
  return internal_call([&] { return veltadex::reader_close(reader); });
}

SEXP veltadex_reader_add(SEXP reader, SEXP pages, SEXP labels, SEXP reasons) {
  return internal_call([&] {
    if (!Rf_isNewList(pages) || TYPEOF(labels) != VECSXP || TYPEOF(reasons) != VECSXP ||
        Rf_xlength(labels) != Rf_xlength(pages) || Rf_xlength(reasons) != Rf_xlength(pages))
      throw veltadex::r::ArgumentError{"pages, labels and reasons must be lists of one length"};
    return veltadex::reader_add(reader, pages, labels, reasons);
  });
}

SEXP veltadex_reader_collect(SEXP reader) {
  return internal_call([&] { return veltadex::reader_collect(reader); });
}

SEXP veltadex_reader_failures(SEXP reader) {
  return internal_call([&] { return veltadex::reader_failures(reader); });
}

SEXP veltadex_reader_replace(SEXP reader, SEXP page, SEXP bytes, SEXP reason) {
  return internal_call(
      [&] { return veltadex::reader_replace(reader, page_index(page), bytes, reason); });
}

SEXP veltadex_reader_drop(SEXP reader) {
  return internal_call([&] { return veltadex::reader_drop(reader); });
}

SEXP veltadex_reader_status(SEXP reader) {
  return internal_call([&] { return veltadex::reader_status(reader); });
}

SEXP veltadex_reader_take_batch(SEXP reader) {
  return internal_call([&] { return veltadex::reader_take_batch(reader); });
}

SEXP veltadex_reader_stream(SEXP reader, SEXP batch_rows) {
  return internal_call(
      [&] { return veltadex::reader_stream(reader, batch_rows_argument(batch_rows)); });
}

SEXP veltadex_fail_next(SEXP what, SEXP count) {
  return internal_call([&] {
    if (TYPEOF(count) != REALSXP || XLENGTH(count) != 1)
      throw veltadex::r::ArgumentError{"count must be one number"};
    veltadex::fail_next(veltadex::r::read_text_argument(what), static_cast<int>(REAL(count)[0]));
    return veltadex::r::Handle();
  });
}

}  // extern "C"

namespace veltadex::r {

namespace {

using Generic = void (*)(void);

// A library routine: its entry and its metadata, whose arguments are the
// entry's.
template <std::size_t N, class... A>
RoutineInfo library_routine(const char* name, SEXP (*entry)(A...),
                            const std::array<ArgumentInfo, N>& args, const char* return_type,
                            bool hidden, const char* doc) {
  static_assert(N == sizeof...(A), "the metadata lists the entry's arguments");
  return {RoutineKind::kLibrary, name,  reinterpret_cast<Generic>(entry),
          static_cast<int>(N),   doc,   args,
          return_type,           hidden};
}

template <class... A>
RoutineInfo internal_routine(const char* name, SEXP (*entry)(A...)) {
  return {RoutineKind::kInternal,
          name,
          reinterpret_cast<Generic>(entry),
          static_cast<int>(sizeof...(A)),
          "",
          {},
          "",
          true};
}

// The entry of routine `name` is wrap__<name> or veltadex_<name>: the name
// is written once.
#define VELTADEX_LIBRARY(name, ...) library_routine(#name, wrap__##name, __VA_ARGS__)
#define VELTADEX_INTERNAL(name) internal_routine(#name, veltadex_##name)

constexpr std::array<ArgumentInfo, 4> kParseArgs{{
    {"raw_json", "SEXP"},
    {"header_col_names", "std::string_view"},
    {"header_col_types", "std::string_view"},
    {"meta_url", "std::string_view"},
}};
constexpr std::array<ArgumentInfo, 1> kIsEmptyArgs{{{"raw_json", "SEXP"}}};
constexpr std::array<ArgumentInfo, 0> kNoArgs{};
constexpr std::array<ArgumentInfo, 2> kWrapperArgs{{
    {"use_symbols", "bool"},
    {"package_name", "std::string_view"},
}};

const RoutineInfo kRoutines[] = {
    VELTADEX_LIBRARY(parse_data_json, kParseArgs, "SEXP", false, ""),
    VELTADEX_LIBRARY(is_empty_raw_json, kIsEmptyArgs, "bool", false, ""),
    VELTADEX_LIBRARY(get_veltadex_metadata, kNoArgs, "Metadata", true, "Metadata access function."),
    VELTADEX_LIBRARY(make_veltadex_wrappers, kWrapperArgs, "std::string", true,
                     "Wrapper generator."),
    VELTADEX_INTERNAL(header_items),
    VELTADEX_INTERNAL(zone),
    VELTADEX_INTERNAL(parse_pages),
    VELTADEX_INTERNAL(reader_new),
    VELTADEX_INTERNAL(reader_add_files),
    VELTADEX_INTERNAL(reader_close),
    VELTADEX_INTERNAL(reader_add),
    VELTADEX_INTERNAL(reader_collect),
    VELTADEX_INTERNAL(reader_failures),
    VELTADEX_INTERNAL(reader_replace),
    VELTADEX_INTERNAL(reader_drop),
    VELTADEX_INTERNAL(reader_status),
    VELTADEX_INTERNAL(reader_take_batch),
    VELTADEX_INTERNAL(reader_stream),
    VELTADEX_INTERNAL(fail_next),
    VELTADEX_INTERNAL(data_types),
};

#undef VELTADEX_LIBRARY
#undef VELTADEX_INTERNAL

}  // namespace

std::span<const RoutineInfo> routines() { return kRoutines; }

}  // namespace veltadex::r

extern "C" void attribute_visible R_init_veltadex(DllInfo* dll) {
  // The session's R objects first, while this frame holds no C++ object: an
  // allocation failure here is R's own error at load.
  veltadex::r::detail::prepare_unwind_tokens();
  veltadex::r::prepare_session_objects();
  const auto table = veltadex::r::routines();
  std::vector<std::string> names;
  names.reserve(table.size());  // c_str() pointers must stay put
  std::vector<R_CallMethodDef> calls;
  for (const veltadex::r::RoutineInfo& routine : table) {
    names.push_back(veltadex::r::registered_name(routine));
    calls.push_back(
        {names.back().c_str(), reinterpret_cast<DL_FUNC>(routine.entry), routine.arg_count});
  }
  calls.push_back({nullptr, nullptr, 0});
  R_registerRoutines(dll, nullptr, calls.data(), nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
  veltadex::r::register_lazy_strings(dll);
}
