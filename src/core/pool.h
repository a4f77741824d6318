// The process-wide work-stealing pool of the parallel checks: one oneTBB task arena, sized once
// from VESK_POOL_THREADS (a positive integer) or else the hardware concurrency, and `join`, which
// runs one function and offers a second to the pool at the same time.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace vesk::pool {

inline constexpr const char* THREADS_ENV = "VESK_POOL_THREADS";

// The pool size a value of VESK_POOL_THREADS asks for: a positive decimal integer, else none.
[[nodiscard]] std::optional<std::size_t> parse_thread_count(std::string_view value);

// The number of pool threads, fixed at the first use of the pool.
[[nodiscard]] std::size_t thread_count();

// The arena, built at the first call. Every thread of the pool is a worker of its own; a thread
// from outside that enters it waits while the pool runs its work.
[[nodiscard]] tbb::task_arena& arena();

// Runs `a` and offers `b` to the pool, where an idle thread may take it; when nobody has, the
// thread that ran `a` runs `b` itself. Returns both results once both are done. Called outside
// the pool, the whole pair runs inside it and the caller waits. An exception of either is
// rethrown after both have finished.
template <class A, class B>
auto join(A&& a, B&& b) -> std::pair<std::invoke_result_t<A&>, std::invoke_result_t<B&>> {
  using RA = std::invoke_result_t<A&>;
  using RB = std::invoke_result_t<B&>;
  static_assert(!std::is_void_v<RA> && !std::is_void_v<RB>, "join returns both results");
  std::optional<RA> ra;
  std::optional<RB> rb;
  arena().execute([&] {
    tbb::task_group offered;
    offered.run([&] { rb.emplace(b()); });
    std::exception_ptr failure;
    try {
      ra.emplace(a());
    } catch (...) {
      failure = std::current_exception();
    }
    offered.wait();  // runs b here when no other thread took it; rethrows what b threw
    if (failure) std::rethrow_exception(failure);
  });
  return {std::move(*ra), std::move(*rb)};
}

}  // namespace vesk::pool
