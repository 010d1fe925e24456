// How a long conversion learns that the user asked it to stop. Needs no R.
#pragma once

#include <exception>
#include <functional>

namespace veltadex {

// Thrown by a poll that found a pending interrupt. It is not a failure: the
// call's frames unwind normally and the host then resumes its own interrupt.
class Interrupted : public std::exception {
 public:
  Interrupted() = default;
  // `resume` is the host's record of the stop it was making when the poll
  // caught it, handed back to the host once the frames are gone; opaque here.
  explicit Interrupted(void* resume) : resume_(resume) {}
  void* resume() const noexcept { return resume_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  void* resume_ = nullptr;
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
