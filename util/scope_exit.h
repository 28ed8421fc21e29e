// Runs a callable when a scope ends, however it ends, unless released: the
// undo of a step that only the success of what follows makes permanent.
//
// The callable runs once, from the destructor, on a return and on an
// exception alike; it must not throw (the destructor is noexcept, so a throw
// ends the process). release() cancels it for good. Move-only: a move hands
// the duty over and leaves the source released. Not thread-safe.
//
// Example:
//
//   tw::scope_exit remove([&] { ::DeleteFileW(path.c_str()); });
//   if (!Fill(file)) return false;  // the file goes
//   remove.release();               // the file stays
#ifndef UTIL_SCOPE_EXIT_H_
#define UTIL_SCOPE_EXIT_H_

#include <type_traits>
#include <utility>

namespace tw {

template <typename Callable>
class scope_exit {
 public:
  explicit scope_exit(Callable callable) noexcept(std::is_nothrow_move_constructible_v<Callable>)
      : callable_(std::move(callable)) {}
  ~scope_exit() noexcept {
    if (armed_) callable_();
  }

  scope_exit(scope_exit&& other) noexcept(std::is_nothrow_move_constructible_v<Callable>)
      : callable_(std::move(other.callable_)), armed_(std::exchange(other.armed_, false)) {}
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;
  scope_exit& operator=(scope_exit&&) = delete;

  // The callable will not run.
  void release() noexcept { armed_ = false; }

 private:
  Callable callable_;
  bool armed_ = true;
};

template <typename Callable>
scope_exit(Callable) -> scope_exit<Callable>;

}  // namespace tw

#endif  // UTIL_SCOPE_EXIT_H_
