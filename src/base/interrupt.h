// How a long conversion learns that the user asked it to stop. Needs no R.
#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace veltadex {

// The host's record of a jump it was making when a poll caught it: opaque
// here, and kept alive (counted) for as long as any exception carries it,
// so that the host never lends it to another caller before the jump is
// resumed. Copying counts, moving does not; no allocation either way.
class ResumeToken {
 public:
  // `hold(token, +1)` takes one count, `hold(token, -1)` gives one back.
  using Hold = void (*)(void* token, int delta) noexcept;

  ResumeToken() = default;
  ResumeToken(void* token, Hold hold) noexcept : token_(token), hold_(hold) { take(); }
  ResumeToken(const ResumeToken& other) noexcept : token_(other.token_), hold_(other.hold_) {
    take();
  }
  ResumeToken(ResumeToken&& other) noexcept
      : token_(std::exchange(other.token_, nullptr)), hold_(std::exchange(other.hold_, nullptr)) {}
  ResumeToken& operator=(ResumeToken other) noexcept {
    std::swap(token_, other.token_);
    std::swap(hold_, other.hold_);
    return *this;
  }
  ~ResumeToken() {
    if (hold_) hold_(token_, -1);
  }

  void* get() const noexcept { return token_; }
  explicit operator bool() const noexcept { return token_ != nullptr; }

  // Gives up the count without returning it: the caller now owns it and
  // must give it back through `hold` itself (for frames that may be left by
  // a jump, where no destructor runs).
  void* detach() noexcept {
    hold_ = nullptr;
    return std::exchange(token_, nullptr);
  }

 private:
  void take() noexcept {
    if (hold_) hold_(token_, +1);
  }
  void* token_ = nullptr;
  Hold hold_ = nullptr;
};

// Thrown by a poll that found a pending interrupt. It is not a failure: the
// call's frames unwind normally and the host then resumes its own interrupt.
class Interrupted : public std::exception {
 public:
  Interrupted() = default;
  // `resume` is the host's record of the stop it was making when the poll
  // caught it, handed back to the host once the frames are gone.
  explicit Interrupted(ResumeToken resume) : resume_(std::move(resume)) {}
  const ResumeToken& resume() const noexcept { return resume_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  ResumeToken resume_;
};

// Looks for a pending interrupt and throws Interrupted if there is one.
// Called between pages, every few thousand rows and about every megabyte of
// input, so that a stop request acts within a fraction of a second. An empty
// poll never interrupts.
using Poll = std::function<void()>;

inline void poll(const Poll& p) {
  if (p) p();
}

}  // namespace veltadex
