// The object store: one R list, preserved once, whose slots hold the objects
// that handles refer to. Adding and releasing are constant time in any order
// (R's precious list is linear per release unless releases come in reverse).
#include <mutex>
#include <vector>

#include "rinterface/counted_table.h"
#include "rinterface/handle.h"
#include "rinterface/r.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

namespace {

class Store {
 public:
  // Called under the R API lock. `object` may be new and held by nothing
  // else: it goes into a free slot before anything allocates, and the slot
  // list grows (an allocation) only with `object` protected.
  void add(SEXP object) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (CountedTable::Entry* entry = index_.find(object)) {
        ++entry->count;
        return;
      }
      if (!free_.empty()) {
        index_.reserve_one();  // first: it alone may fail
        R_xlen_t slot = free_.back();
        free_.pop_back();
        SET_VECTOR_ELT(slots_, slot, object);
        index_.insert(object, slot);
        return;
      }
    }
    grow(object);
    add(object);
  }

  // Never fails: gives back one count of `object`.
  void remove(SEXP object) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    CountedTable::Entry* entry = index_.find(object);
    if (entry == nullptr) return;
    if (--entry->count > 0) return;
    SET_VECTOR_ELT(slots_, entry->slot, R_NilValue);
    free_.push_back(entry->slot);
    index_.erase(entry);
  }

  std::size_t size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return index_.size();
  }

 private:
  // The R allocation happens outside the store's mutex; only the swap of the
  // slot list is done under it. `pending` is the object waiting for a slot.
  void grow(SEXP pending) {
    R_xlen_t old_size = slots_ ? Rf_xlength(slots_) : 0;
    R_xlen_t new_size = old_size ? old_size * 2 : 1024;
    {
      // Room for every slot to be free at once: remove() never allocates.
      std::lock_guard<std::mutex> guard(mutex_);
      free_.reserve(static_cast<std::size_t>(new_size));
    }
    SEXP bigger = R_NilValue;
    protect([&] {
      // R's jumps reset the protection stack; nothing else leaves here.
      PROTECT(pending);
      bigger = Rf_allocVector(VECSXP, new_size);
      R_PreserveObject(bigger);
      UNPROTECT(1);
    });
    std::lock_guard<std::mutex> guard(mutex_);
    for (R_xlen_t i = 0; i < old_size; ++i) SET_VECTOR_ELT(bigger, i, VECTOR_ELT(slots_, i));
    for (R_xlen_t i = new_size; i-- > old_size;) free_.push_back(i);
    if (slots_) R_ReleaseObject(slots_);
    slots_ = bigger;
  }

  std::mutex mutex_;
  SEXP slots_ = nullptr;
  std::vector<R_xlen_t> free_;
  CountedTable index_;
};

Store& store() {
  static Store* s = new Store();  // never destroyed: R may outlive static destructors
  return *s;
}

}  // namespace

Handle::Handle(Sexp object) : object_(object) {
  if (object_ == nullptr || object_ == R_NilValue) return;
  run_locked([&] { store().add(object_); });
}

Handle::Handle(const Handle& other) : object_(other.object_) {
  if (object_ == nullptr || object_ == R_NilValue) return;
  run_locked([&] { store().add(object_); });
}

void Handle::reset() noexcept {
  if (object_ == nullptr) return;
  if (object_ != R_NilValue) {
    // Releasing must work on a poisoned lock too: take the lock word only.
    RApiLock& lock = RApiLock::instance();
    if (lock.held_by_this_thread()) {
      store().remove(object_);
    } else {
      lock.acquire();
      store().remove(object_);
      lock.release();
    }
  }
  object_ = nullptr;
}

Sexp Handle::release() noexcept {
  Sexp object = object_;
  reset();
  return object;
}

std::size_t store_size() { return store().size(); }

}  // namespace veltadex::r
