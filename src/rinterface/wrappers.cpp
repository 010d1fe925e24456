// The registered .Call routines: argument checks, failures turned into R
// errors, and the library's entry point. Nothing leaves a routine but its
// result or an R error raised from a frame that holds no C++ object.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/interrupt.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "rinterface/routines.h"
#include "rinterface/cleanup.h"
#include "rinterface/lazy_strings.h"
#include "rinterface/metadata.h"
#include "rinterface/objects.h"
#include "rinterface/r.h"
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

// How a routine reports failures: the library's routines as their contract
// says, the internal ones for the package's R functions with the reason as
// the message and nothing on standard error.
enum class Voice { kLibrary, kInternal };

double one_based(std::size_t i) {
  return i == veltadex::Failure::kUnknown ? NA_REAL : static_cast<double>(i) + 1;
}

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

template <class Body>
void run_routine(Outcome& out, const char* routine, Body&& body,
                 Voice voice = Voice::kLibrary) noexcept {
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
  if (out.kind == Outcome::kError && voice == Voice::kInternal) {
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
// veltadex_error that carries the failure's own message as `reason`, so that
// calling code can read what otherwise only reaches standard error, and
// where it happened as `page`, `column` and `row` (1-based, NA where not
// known). The call
// shown is that of the R function that made the .Call, as Rf_error shows it:
// one frame below a closure called from here, the .Call's own frame being no
// function frame.
[[noreturn]] void raise_failure(const Outcome& out) {
  ParseStatus status;
  SEXP text = PROTECT(Rf_mkString("(function() if (sys.nframe() > 1L) sys.call(-1L))()"));
  SEXP caller = PROTECT(R_ParseVector(text, 1, &status, R_NilValue));
  SEXP call = PROTECT(Rf_eval(VECTOR_ELT(caller, 0), R_BaseEnv));
  SEXP cond = PROTECT(Rf_allocVector(VECSXP, 6));
  SET_VECTOR_ELT(cond, 0, Rf_ScalarString(Rf_mkCharCE(out.message, CE_UTF8)));
  SET_VECTOR_ELT(cond, 1, call);
  SET_VECTOR_ELT(cond, 2, Rf_ScalarString(Rf_mkCharCE(out.diagnostic, CE_UTF8)));
  SET_VECTOR_ELT(cond, 3, Rf_ScalarReal(out.page));
  SET_VECTOR_ELT(cond, 4, Rf_ScalarReal(out.column));
  SET_VECTOR_ELT(cond, 5, Rf_ScalarReal(out.row));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  SET_STRING_ELT(names, 2, Rf_mkChar("reason"));
  SET_STRING_ELT(names, 3, Rf_mkChar("page"));
  SET_STRING_ELT(names, 4, Rf_mkChar("column"));
  SET_STRING_ELT(names, 5, Rf_mkChar("row"));
  Rf_setAttrib(cond, R_NamesSymbol, names);
  SEXP klass = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(klass, 0, Rf_mkChar(out.condition_class));
  SET_STRING_ELT(klass, 1, Rf_mkChar("error"));
  SET_STRING_ELT(klass, 2, Rf_mkChar("condition"));
  Rf_setAttrib(cond, R_ClassSymbol, klass);
  SEXP stop = PROTECT(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(stop, R_BaseNamespace);
  UNPROTECT(7);  // not reached: stop() does not return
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
    case LGLSXP: return LOGICAL(x)[0] == NA_LOGICAL;
    case INTSXP: return INTEGER(x)[0] == NA_INTEGER;
    case REALSXP: return R_IsNA(REAL(x)[0]) != 0;
    case CPLXSXP: return R_IsNA(COMPLEX(x)[0].r) != 0;
    case STRSXP: return STRING_ELT(x, 0) == NA_STRING;
    default: return false;
  }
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
  const char* utf8 = nullptr;
  with_r([&] { utf8 = Rf_translateCharUTF8(chars); });
  return utf8;
}

bool read_bool_argument(SEXP x) {
  if (is_missing_scalar(x)) throw ArgumentError{"Must not be NA."};
  if (TYPEOF(x) != LGLSXP) throw ArgumentError{std::string("Expected Logicals got ") + type_name(TYPEOF(x))};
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
    std::vector<Handle> args;
    for (const ArgumentInfo& arg : routine.args)
      args.push_back(named({text(arg.name), text(arg.type)}, {"name", "arg_type"}));
    functions.push_back(named(
        {text(routine.doc), text(routine.name), text(routine.name), text(routine.name), list_from(args),
         text(routine.return_type), logical_scalar(routine.hidden)},
        {"doc", kImplementationKey, "mod_name", "r_name", "args", "return.type", "hidden"}));
  }
  std::vector<Handle> impls;
  return named({text(kLibraryName), list_from(functions), list_from(impls)},
                    {"name", "functions", "impls"});
}

}  // namespace

}  // namespace veltadex::r

using veltadex::r::Outcome;

namespace {

using veltadex::r::Voice;

template <class Body>
SEXP internal(const char* routine, Body&& body) {
  Outcome out;
  veltadex::r::run_routine(out, routine, std::forward<Body>(body), Voice::kInternal);
  return veltadex::r::finish(out);
}

std::size_t page_index(SEXP page) {
  if (TYPEOF(page) != REALSXP || XLENGTH(page) != 1 || !(REAL(page)[0] >= 1))
    throw veltadex::r::ArgumentError{"page must be one positive number"};
  return static_cast<std::size_t>(REAL(page)[0]) - 1;
}

}  // namespace


extern "C" {

SEXP wrap__parse_data_json(SEXP raw_json, SEXP header_col_names, SEXP header_col_types, SEXP meta_url) {
  Outcome out;
  veltadex::r::run_routine(out, "parse_data_json", [&] {
    using namespace veltadex::r;
    if (!Rf_isNewList(raw_json))
      throw ArgumentError{std::string("Expected List got ") + type_name(TYPEOF(raw_json))};
    std::string_view names = read_text_argument(header_col_names);
    std::string_view types = read_text_argument(header_col_types);
    std::string_view url = read_text_argument(meta_url);
    return veltadex::parse_data_json(raw_json, names, types, url);
  });
  return veltadex::r::finish(out);
}

SEXP wrap__is_empty_raw_json(SEXP raw_json) {
  Outcome out;
  veltadex::r::run_routine(out, "is_empty_raw_json", [&] { return veltadex::is_empty_raw_json(raw_json); });
  return veltadex::r::finish(out);
}

SEXP wrap__get_veltadex_metadata(void) {
  Outcome out;
  veltadex::r::run_routine(out, "get_veltadex_metadata", [] { return veltadex::r::metadata_list(); });
  return veltadex::r::finish(out);
}

SEXP wrap__make_veltadex_wrappers(SEXP use_symbols, SEXP package_name) {
  Outcome out;
  veltadex::r::run_routine(out, "make_veltadex_wrappers", [&] {
    using namespace veltadex::r;
    bool symbols = read_bool_argument(use_symbols);
    std::string_view package = read_text_argument(package_name);
    return character_scalar(make_wrapper_text(symbols, package));
  });
  return veltadex::r::finish(out);
}

// Not one of the library's routines (no metadata, no generated wrapper): the
// package's own R functions read a header array through it to check the
// headers against each other before a conversion. A text gives the list
// (items, NULL); a header that is not a JSON array of strings gives (NULL,
// the reader's fault).
SEXP veltadex_header_items(SEXP header) {
  Outcome out;
  veltadex::r::run_routine(out, "header_items", [&] {
    using namespace veltadex::r;
    const veltadex::json::HeaderResult read = veltadex::json::read_header_array(read_text_argument(header));
    std::vector<Handle> parts(2);
    if (read.error) {
      parts[1] = character_scalar(read.error->to_string());
    } else {
      const std::vector<std::string_view> items(read.items.begin(), read.items.end());
      parts[0] = character_vector(items);
    }
    return named(std::move(parts), {"items", "error"});
  });
  return veltadex::r::finish(out);
}

// The internal routines of the package's own R functions (page reader,
// parse_data_frame), which check the arguments first: like
// veltadex_header_items, but their failures carry the reason as the message
// and print nothing.
SEXP veltadex_zone(SEXP tz) {
  return internal("zone", [&] { return veltadex::resolve_zone(tz); });
}

SEXP veltadex_parse_pages(SEXP raw_json, SEXP names, SEXP types, SEXP meta_url, SEXP zone) {
  return internal("parse_data_frame", [&] {
    using namespace veltadex::r;
    if (!Rf_isNewList(raw_json)) throw ArgumentError{"pages must be a list"};
    return veltadex::parse_pages(raw_json, read_text_argument(names), read_text_argument(types),
                                 read_text_argument(meta_url), read_text_argument(zone));
  });
}

SEXP veltadex_reader_new(SEXP names, SEXP types, SEXP meta_url, SEXP zone, SEXP into,
                         SEXP batch_rows) {
  return internal("page_reader", [&] {
    using namespace veltadex::r;
    if (TYPEOF(batch_rows) != REALSXP || XLENGTH(batch_rows) != 1 || !(REAL(batch_rows)[0] >= 1))
      throw ArgumentError{"batch_rows must be one positive number"};
    const double rows = REAL(batch_rows)[0];
    return veltadex::reader_new(read_text_argument(names), read_text_argument(types),
                                read_text_argument(meta_url), read_text_argument(zone),
                                read_text_argument(into),
                                rows > 1e15 ? std::size_t{1} << 50 : static_cast<std::size_t>(rows));
  });
}

SEXP veltadex_reader_add_files(SEXP reader, SEXP paths, SEXP labels) {
  return internal("add_page_files", [&] {
    if (TYPEOF(paths) != VECSXP || TYPEOF(labels) != VECSXP || Rf_xlength(labels) != Rf_xlength(paths))
      throw veltadex::r::ArgumentError{"paths and labels must be lists of one length"};
    return veltadex::reader_add_files(reader, paths, labels);
  });
}

SEXP veltadex_reader_close(SEXP reader) {
  return internal("close", [&] { return veltadex::reader_close(reader); });
}

SEXP veltadex_reader_add(SEXP reader, SEXP pages, SEXP labels, SEXP reasons) {
  return internal("add_pages", [&] {
    if (!Rf_isNewList(pages) || TYPEOF(labels) != VECSXP || TYPEOF(reasons) != VECSXP ||
        Rf_xlength(labels) != Rf_xlength(pages) || Rf_xlength(reasons) != Rf_xlength(pages))
      throw veltadex::r::ArgumentError{"pages, labels and reasons must be lists of one length"};
    return veltadex::reader_add(reader, pages, labels, reasons);
  });
}

SEXP veltadex_reader_collect(SEXP reader) {
  return internal("collect_columns", [&] { return veltadex::reader_collect(reader); });
}

SEXP veltadex_reader_failures(SEXP reader) {
  return internal("page_failures", [&] { return veltadex::reader_failures(reader); });
}

SEXP veltadex_reader_replace(SEXP reader, SEXP page, SEXP bytes, SEXP reason) {
  return internal("replace_page", [&] {
    return veltadex::reader_replace(reader, page_index(page), bytes, reason);
  });
}

SEXP veltadex_reader_drop(SEXP reader) {
  return internal("drop_failed_pages", [&] { return veltadex::reader_drop(reader); });
}

SEXP veltadex_reader_status(SEXP reader) {
  return internal("format", [&] { return veltadex::reader_status(reader); });
}

SEXP veltadex_reader_take_batch(SEXP reader) {
  return internal("take_batch", [&] { return veltadex::reader_take_batch(reader); });
}

SEXP veltadex_reader_stream(SEXP reader, SEXP batch_rows) {
  return internal("as_nanoarrow_array_stream", [&] {
    if (TYPEOF(batch_rows) != REALSXP || XLENGTH(batch_rows) != 1 || !(REAL(batch_rows)[0] >= 1))
      throw veltadex::r::ArgumentError{"batch_rows must be one positive number"};
    const double rows = REAL(batch_rows)[0];
    return veltadex::reader_stream(reader,
                                   rows > 1e15 ? std::size_t{1} << 50 : static_cast<std::size_t>(rows));
  });
}

SEXP veltadex_fail_next(SEXP what, SEXP count) {
  return internal("fail_next", [&] {
    if (TYPEOF(count) != REALSXP || XLENGTH(count) != 1)
      throw veltadex::r::ArgumentError{"count must be one number"};
    veltadex::fail_next(veltadex::r::read_text_argument(what), static_cast<int>(REAL(count)[0]));
    return veltadex::r::Handle();
  });
}

void attribute_visible R_init_veltadex(DllInfo* dll) {
  // The session's R objects first, while this frame holds no C++ object: an
  // allocation failure here is R's own error at load.
  veltadex::r::detail::prepare_unwind_tokens();
  veltadex::r::prepare_session_objects();
  using veltadex::r::routines;
  // Through void (*)(void), the generic function pointer type, as R expects.
  using Generic = void (*)(void);
  static DL_FUNC const functions[] = {
      reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(wrap__parse_data_json)),
      reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(wrap__is_empty_raw_json)),
      reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(wrap__get_veltadex_metadata)),
      reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(wrap__make_veltadex_wrappers)),
  };
  std::vector<std::string> names;
  std::vector<R_CallMethodDef> table;
  names.reserve(routines().size());  // c_str() pointers must stay put
  std::size_t i = 0;
  for (const auto& routine : routines()) {
    names.push_back(std::string("wrap__") + routine.name);
    table.push_back({names.back().c_str(), functions[i++], static_cast<int>(routine.args.size())});
  }
  table.push_back({"veltadex_header_items",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_header_items)), 1});
  table.push_back({"veltadex_zone",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_zone)), 1});
  table.push_back({"veltadex_parse_pages",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_parse_pages)), 5});
  table.push_back({"veltadex_reader_new",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_new)), 6});
  table.push_back({"veltadex_reader_add_files",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_add_files)), 3});
  table.push_back({"veltadex_reader_close",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_close)), 1});
  table.push_back({"veltadex_reader_add",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_add)), 4});
  table.push_back({"veltadex_reader_collect",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_collect)), 1});
  table.push_back({"veltadex_reader_failures",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_failures)), 1});
  table.push_back({"veltadex_reader_replace",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_replace)), 4});
  table.push_back({"veltadex_reader_drop",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_drop)), 1});
  table.push_back({"veltadex_reader_status",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_status)), 1});
  table.push_back({"veltadex_reader_take_batch",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_take_batch)), 1});
  table.push_back({"veltadex_reader_stream",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_reader_stream)), 2});
  table.push_back({"veltadex_fail_next",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<Generic>(veltadex_fail_next)), 2});
  table.push_back({nullptr, nullptr, 0});
  R_registerRoutines(dll, nullptr, table.data(), nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
  veltadex::r::register_lazy_strings(dll);
}

}  // extern "C"
