#include "rinterface/unwind.h"

#include <csetjmp>
#include <memory>
#include <vector>

#include "rinterface/r.h"

namespace veltadex::r::detail {

namespace {

// R's continuation tokens, one lent to each protected call for its length
// and kept by a jump until the routine resumes it. A token shared between
// calls would be overwritten by any protected call made between the catch
// and the resume (a clean-up, a nested call from a condition handler), and
// R would resume with nothing. Only R's main thread uses them.
class TokenPool {
 public:
  struct Slot {
    SEXP token;
    int count;
  };

  // At load, before any call: the first tokens come without protection.
  void prepare() {
    if (!blocks_.empty()) return;
    add_block(make_tokens(nullptr));
  }

  // A free token with one count, the caller's.
  Slot* take() {
    if (free_.size() == 1) grow();
    if (free_.empty()) throw Failure("too many nested calls into R");
    Slot* slot = free_.back();
    free_.pop_back();
    slot->count = 1;
    return slot;
  }

  void hold(Slot* slot, int delta) noexcept {
    slot->count += delta;
    // Room for every slot was reserved when it was made: no allocation here.
    if (slot->count == 0) free_.push_back(slot);
  }

 private:
  static constexpr R_xlen_t kBlock = 32;

  // A list of fresh tokens, kept for the session. Plain R calls only: the
  // caller decides what a jump out of them does.
  static SEXP make_tokens(void*) {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, kBlock));
    for (R_xlen_t i = 0; i < kBlock; ++i) SET_VECTOR_ELT(list, i, R_MakeUnwindCont());
    R_PreserveObject(list);
    UNPROTECT(1);
    return list;
  }

  void add_block(SEXP list) {
    auto block = std::make_unique<Slot[]>(kBlock);
    blocks_.reserve(blocks_.size() + 1);
    free_.reserve((blocks_.size() + 1) * kBlock);
    for (R_xlen_t i = 0; i < kBlock; ++i) {
      block[i] = Slot{VECTOR_ELT(list, i), 0};
      free_.push_back(&block[i]);
    }
    blocks_.push_back(std::move(block));
  }

  // More tokens, made under the protection of the last free one.
  void grow() {
    Slot* last = free_.back();
    free_.pop_back();
    last->count = 1;
    SEXP list = R_NilValue;
    try {
      protect_with(last, [&] { list = make_tokens(nullptr); });
    } catch (...) {
      hold(last, -1);
      throw;
    }
    hold(last, -1);
    add_block(list);
  }

  template <class F>
  static void protect_with(Slot* slot, F&& f);

  std::vector<std::unique_ptr<Slot[]>> blocks_;
  std::vector<Slot*> free_;
};

TokenPool& pool() {
  static TokenPool* p = new TokenPool();  // never destroyed: R may outlive static destructors
  return *p;
}

void hold_token(void* slot, int delta) noexcept {
  pool().hold(static_cast<TokenPool::Slot*>(slot), delta);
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

// Calls fn(data) under R_UnwindProtect with the slot's token, which the
// caller holds; a jump becomes RUnwind carrying a count of its own.
void run_protected(TokenPool::Slot* slot, void (*fn)(void*), void* data) {
  std::jmp_buf jmpbuf;
  // R's jump lands here through cleanup(); from this frame on it travels as
  // a C++ exception so that destructors run.
  if (setjmp(jmpbuf)) throw RUnwind{ResumeToken(slot, hold_token)};
  Body body{fn, data};
  R_UnwindProtect(run_body, &body, cleanup, &jmpbuf, slot->token);
}

template <class F>
void TokenPool::protect_with(Slot* slot, F&& f) {
  using Fn = std::remove_reference_t<F>;
  run_protected(
      slot, [](void* p) { (*static_cast<Fn*>(p))(); }, &f);
}

}  // namespace

void unwind_protect(void (*fn)(void*), void* data) {
  TokenPool::Slot* slot = pool().take();
  try {
    run_protected(slot, fn, data);
  } catch (...) {
    hold_token(slot, -1);
    throw;
  }
  hold_token(slot, -1);
}

void prepare_unwind_tokens() { pool().prepare(); }

Sexp resume_token(void* detached) noexcept {
  auto* slot = static_cast<TokenPool::Slot*>(detached);
  const SEXP token = slot->token;
  // Free for the next protected call: R reads what it needs from the token
  // before it runs any R code of the unwind.
  hold_token(slot, -1);
  return token;
}

}  // namespace veltadex::r::detail
