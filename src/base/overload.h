// An overload set of lambdas, for std::visit over the column buffers: the
// compiler checks that every buffer kind has its arm.
#pragma once

namespace veltadex {

template <class... Arms>
struct Overload : Arms... {
  using Arms::operator()...;
};
template <class... Arms>
Overload(Arms...) -> Overload<Arms...>;

}  // namespace veltadex
