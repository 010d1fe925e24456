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

// A pointer of class `cls` that owns an empty struct (a NULL release), made
// before any value is moved in: whatever fails here leaves the value with
// its owner.
template <class T>
Handle owning_pointer(const char* cls, Sexp tag) {
  Handle out;
  with_r([&] {
    out = Handle(R_MakeExternalPtr(nullptr, tag ? tag : R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(out.get(), finalize<T>, FALSE);
    Rf_setAttrib(out.get(), R_ClassSymbol, Rf_mkString(cls));
    auto* empty = static_cast<T*>(std::malloc(sizeof(T)));
    if (!empty) throw std::bad_alloc();
    empty->release = nullptr;
    R_SetExternalPtrAddr(out.get(), empty);
  });
  return out;
}

// Moves `from` into the pointer's struct; cannot fail.
template <class T>
void move_into(const Handle& pointer, T* from) {
  std::memcpy(R_ExternalPtrAddr(pointer.get()), from, sizeof(T));
  from->release = nullptr;
}

// Releases a struct that was not moved into its object.
template <class T>
struct Unmoved {
  T* value;
  ~Unmoved() {
    if (value->release) value->release(value);
  }
};

}  // namespace

Handle make_array_object(ArrowSchema* schema, ArrowArray* array) {
  Unmoved<ArrowSchema> schema_left{schema};
  Unmoved<ArrowArray> array_left{array};
  // The finalizers are this library's code, run whenever R collects them.
  keep_library_loaded();
  const Handle schema_object = owning_pointer<ArrowSchema>("nanoarrow_schema", nullptr);
  Handle array_object = owning_pointer<ArrowArray>("nanoarrow_array", schema_object.get());
  move_into(schema_object, schema);
  move_into(array_object, array);
  return array_object;
}

Handle make_stream_object(ArrowArrayStream* stream) {
  Unmoved<ArrowArrayStream> stream_left{stream};
  keep_library_loaded();
  Handle out = owning_pointer<ArrowArrayStream>("nanoarrow_array_stream", nullptr);
  move_into(out, stream);
  return out;
}

}  // namespace veltadex::r
