// The operations through which the rest of the library makes R objects. The
// header needs no R header: objects are opaque `Sexp`s held by Handles.
// Every operation that creates or changes R objects or evaluates R code runs
// under the R API lock and R_UnwindProtect; `read_text` and the plain reads
// only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/interrupt.h"
#include "base/opt_text.h"
#include "rinterface/handle.h"

namespace veltadex::r {

// R's SEXPTYPE codes of the vectors the library makes.
enum class Type : int {
  Logical = 10,
  Integer = 13,
  Double = 14,
  String = 16,
  List = 19,
};

using veltadex::OptText;
using veltadex::TextRef;

Handle alloc_vector(Type type, std::size_t length);
Handle double_vector(std::span<const double> values);
Handle integer_vector(std::span<const int> values);
// Logical values as R stores them: 0, 1 or R's NA (INT_MIN).
Handle logical_vector(std::span<const int> values);
Handle logical_scalar(bool value);
Handle character_vector(std::span<const std::string_view> texts);
Handle optional_character_vector(std::span<const OptText> texts);
Handle optional_character_vector(std::span<const TextRef> texts);
Handle character_scalar(std::string_view text);
// A list of the objects, in order; the element handles are released.
Handle list_from(std::span<Handle> items);

// A list of the objects named by `names` (list_from, then set_names); a
// names failure throws Failure.
Handle named_list(std::span<Handle> items, std::span<const std::string_view> names);

// R's double NA, read from R.
double na_real();
// A 0-based index (a failure's page, column or row) as R's 1-based double;
// NA for Failure::kUnknown.
double one_based(std::size_t index);

void set_attribute(const Handle& target, std::string_view name, const Handle& value);
void set_text_attribute(const Handle& target, std::string_view name, std::string_view value);
void set_pair_attribute(const Handle& target, std::string_view name, std::uint64_t first,
                        std::uint64_t second);
// The failure message, or nothing on success; the target keeps no names on failure.
std::optional<std::string> set_names(const Handle& target, const Handle& names);

struct EvalResult {
  Handle value;                        // the last expression's value (R's NULL for none)
  std::optional<std::string> failure;  // parse failure, not an expression, or evaluation failure
};
// Parses `code` and evaluates each expression in R's global environment; an
// R error is a failure. An interrupt while it runs (any jump past the
// evaluation) throws Interrupted, and R resumes it after the call unwinds.
EvalResult eval_text(std::string_view code);

// Makes the R objects that the operations keep for the session; called from
// the load routine, where a failure is R's own error at load.
void prepare_session_objects();

// Polls R for a pending interrupt (Ctrl-C); throws Interrupted if there is
// one. R's interrupt, handlers and all, resumes once the call has unwound.
Poll interrupt_poll();
// Test hooks, so that a test's call is under way when it looks, however
// fast the machine: the next polls wait (up to a minute) until an interrupt
// comes; the next `count` polls each take 10 ms.
void hold_polls_until_interrupt(bool hold);
void slow_next_polls(int count);

// The text of a character vector of length 1, a CHARSXP or a symbol; nothing
// for any other object. Valid while the object lives. NA_character_ gives
// the distinguished missing text, which `optional_character_vector` and the
// other text operations turn back into NA_character_.
std::optional<std::string_view> read_text(Sexp object);
bool is_missing_text(std::string_view text);

// Plain reads of existing objects (no lock).
bool is_raw(Sexp object);
std::span<const std::uint8_t> raw_bytes(Sexp raw);  // a raw vector's bytes, in place
std::size_t list_length(Sexp list);                 // NULL counts as an empty list
Sexp list_element(Sexp list, std::size_t index);

// Bulk construction inside one locked, protected section, for columns with
// one R object per row. Objects made through a Batch are not held by any
// handle: store each into an already held parent before the next allocation.
class Batch {
 public:
  Sexp alloc(Type type, std::size_t length);
  double* doubles(Sexp vector);
  int* integers(Sexp vector);
  void set_element(Sexp list, std::size_t index, Sexp value);
  // `name` must outlive the batch (a string literal).
  void set_attribute(Sexp target, const char* name, Sexp value);
  void set_dim(Sexp target, std::size_t rows, std::size_t columns);
};

namespace detail {
void run_batch(void (*fn)(void*, Batch&), void* data);
}

// Runs f(Batch&) once under the R API lock and R_UnwindProtect. `f` must not
// keep objects with non-trivial destructors alive while it calls the Batch.
template <class F>
void batch(F&& f) {
  using Fn = std::remove_reference_t<F>;
  detail::run_batch([](void* p, Batch& b) { (*static_cast<Fn*>(p))(b); }, &f);
}

}  // namespace veltadex::r
