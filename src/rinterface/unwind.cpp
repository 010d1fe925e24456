#include "rinterface/unwind.h"

#include <csetjmp>

#include "rinterface/r.h"

namespace veltadex::r::detail {

namespace {

// One continuation token for the life of the process, preserved once.
SEXP unwind_token() {
  static SEXP token = [] {
    SEXP t = R_MakeUnwindCont();
    R_PreserveObject(t);
    return t;
  }();
  return token;
}

struct Body {
  void (*fn)(void*);
  void* data;
};

SEXP run_body(void* p) {
  auto* body = static_cast<Body*>(p);
  body->fn(body->data);
  return R_NilValue;
}

// R calls this on the normal exit too; only a jump goes back to the setjmp.
void cleanup(void* jmpbuf, Rboolean jump) {
  if (jump == TRUE) std::longjmp(*static_cast<std::jmp_buf*>(jmpbuf), 1);
}

}  // namespace

void unwind_protect(void (*fn)(void*), void* data) {
  SEXP token = unwind_token();
  std::jmp_buf jmpbuf;
  // R's jump lands here through cleanup(); from this frame on it travels as
  // a C++ exception so that destructors run.
  if (setjmp(jmpbuf)) throw RUnwind{token};
  Body body{fn, data};
  R_UnwindProtect(run_body, &body, cleanup, &jmpbuf, token);
}

}  // namespace veltadex::r::detail
