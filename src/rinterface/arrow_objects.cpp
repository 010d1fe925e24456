#include "rinterface/arrow_objects.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rinterface/keep_loaded.h"
#include "rinterface/r.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

namespace {

// The struct lives in malloc'd memory that the pointer's finalizer frees;
// a consumer that moves the struct out leaves a NULL release behind, which
// the finalizer then skips.
template <class T>
void finalize(SEXP pointer) {
  auto* value = static_cast<T*>(R_ExternalPtrAddr(pointer));
  if (!value) return;
  R_ClearExternalPtr(pointer);
  if (value->release) value->release(value);
  std::free(value);
}

template <class T>
T* moved_to_heap(T* from) {
  auto* to = static_cast<T*>(std::malloc(sizeof(T)));
  if (!to) {
    if (from->release) from->release(from);
    throw std::bad_alloc();
  }
  std::memcpy(to, from, sizeof(T));
  from->release = nullptr;
  return to;
}

template <class T>
void drop(T* value) {
  if (!value) return;
  if (value->release) value->release(value);
  std::free(value);
}

// Makes the pointer; `value` belongs to it from then on, so *value is set
// to nullptr as soon as the finalizer is registered.
template <class T>
SEXP owning_pointer(T*& value, const char* cls, SEXP tag) {
  SEXP pointer = PROTECT(R_MakeExternalPtr(value, tag, R_NilValue));
  R_RegisterCFinalizerEx(pointer, finalize<T>, FALSE);
  value = nullptr;
  Rf_setAttrib(pointer, R_ClassSymbol, Rf_mkString(cls));
  UNPROTECT(1);
  return pointer;
}

}  // namespace

Handle make_array_object(ArrowSchema* schema_in, ArrowArray* array_in) {
  ArrowArray* array = nullptr;
  ArrowSchema* schema = nullptr;
  try {
    array = moved_to_heap(array_in);
    schema = moved_to_heap(schema_in);
  } catch (...) {
    if (array_in->release) array_in->release(array_in);
    if (schema_in->release) schema_in->release(schema_in);
    drop(array);
    throw;
  }
  // The finalizers are this library's code, run whenever R collects them.
  keep_library_loaded();
  Handle out;
  try {
    with_r([&] {
      SEXP tag = PROTECT(owning_pointer(schema, "nanoarrow_schema", R_NilValue));
      SEXP pointer = PROTECT(owning_pointer(array, "nanoarrow_array", tag));
      try {
        out = Handle(pointer);
      } catch (...) {
        UNPROTECT(2);
        throw;
      }
      UNPROTECT(2);
    });
  } catch (...) {
    drop(schema);
    drop(array);
    throw;
  }
  return out;
}

Handle make_stream_object(ArrowArrayStream* stream_in) {
  ArrowArrayStream* stream = moved_to_heap(stream_in);
  keep_library_loaded();
  Handle out;
  try {
    with_r([&] {
      SEXP pointer = PROTECT(owning_pointer(stream, "nanoarrow_array_stream", R_NilValue));
      try {
        out = Handle(pointer);
      } catch (...) {
        UNPROTECT(1);
        throw;
      }
      UNPROTECT(1);
    });
  } catch (...) {
    drop(stream);
    throw;
  }
  return out;
}

}  // namespace veltadex::r
