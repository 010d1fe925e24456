// Arrow structs as the nanoarrow package's R objects: external pointers of
// class "nanoarrow_schema", "nanoarrow_array" (its schema in the tag) and
// "nanoarrow_array_stream", each owning its struct and releasing it when R
// collects the pointer. Needs no R header.
#pragma once

#include "rinterface/handle.h"
#include "vendor/nanoarrow/nanoarrow.h"

namespace veltadex::r {

// Both structs are moved into the object (their release set to nullptr
// here), or released if the object cannot be made.
Handle make_array_object(ArrowSchema* schema, ArrowArray* array);

Handle make_stream_object(ArrowArrayStream* stream);

}  // namespace veltadex::r
