// Object handles: how the library keeps the R objects it creates reachable by
// R's garbage collector, independent of R's PROTECT stack. Needs no R header.
#pragma once

#include <cstddef>

struct SEXPREC;

namespace veltadex::r {

using Sexp = SEXPREC*;

// A counted reference to an R object held in the process-wide object store.
// Making a handle to an object already held increments its count; the store
// lets go of the object when the last handle goes. Creating a handle may
// allocate in R, so it happens under the R API lock; releasing never fails.
//
// A handle adopts what it is given: the object is held before anything
// allocates, so a new object goes straight into a handle and no caller
// protects it. Inside a section where R may jump (with_r), assign the new
// object to a handle declared outside the section, `out = Handle(x)`, so
// that the jump, which skips the section's destructors, never skips it.
class Handle {
 public:
  Handle() = default;
  explicit Handle(Sexp object);
  Handle(const Handle& other);
  Handle(Handle&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Handle& operator=(Handle other) noexcept {
    swap(object_, other.object_);
    return *this;
  }
  ~Handle() { reset(); }

  Sexp get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Lets go of the object now.
  void reset() noexcept;

  // Gives the object back without holding it any more: for handing a result
  // to R just before returning, when nothing can allocate any more.
  Sexp release() noexcept;

 private:
  static void swap(Sexp& a, Sexp& b) noexcept {
    Sexp t = a;
    a = b;
    b = t;
  }
  Sexp object_ = nullptr;
};

// Number of distinct objects the store holds now (zero between calls).
std::size_t store_size();

}  // namespace veltadex::r
