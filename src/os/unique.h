#pragma once

#include <utility>

namespace velaxis::os {

// A move-only owner of one native resource, described by a traits type:
//   struct Traits {
//     using native = ...;
//     static native invalid() noexcept;
//     static bool valid(native) noexcept;
//     static void close(native) noexcept;
//   };
// Adapters must make close() keep the thread's last error intact, so that code which closes a
// handle on a failure path can still report the error that made it fail.
template <class Traits>
class Unique {
 public:
  using native = typename Traits::native;

  Unique() noexcept = default;
  explicit Unique(native h) noexcept : h_(h) {}
  Unique(Unique&& other) noexcept : h_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  native get() const noexcept { return h_; }
  bool valid() const noexcept { return Traits::valid(h_); }
  explicit operator bool() const noexcept { return valid(); }

  native release() noexcept { return std::exchange(h_, Traits::invalid()); }
  void reset(native h = Traits::invalid()) noexcept {
    native old = std::exchange(h_, h);
    if (Traits::valid(old)) Traits::close(old);
  }

 private:
  native h_ = Traits::invalid();
};

}  // namespace velaxis::os
