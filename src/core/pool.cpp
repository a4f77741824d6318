#include "core/pool.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include <tbb/global_control.h>

namespace vesk::pool {
namespace {

std::size_t configured_thread_count() {
  if (const char* value = std::getenv(THREADS_ENV)) {
    if (auto n = parse_thread_count(value)) return *n;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

struct Pool {
  std::size_t threads;
  // oneTBB caps its workers below the hardware concurrency unless told otherwise. No slot is
  // kept for outside threads, so the arena can fill all of its slots with workers.
  tbb::global_control allowance;
  tbb::task_arena arena;

  explicit Pool(std::size_t n)
      : threads(n),
        allowance(tbb::global_control::max_allowed_parallelism, n + 1),
        arena(static_cast<int>(n), /*reserved_for_masters=*/0) {
    arena.initialize();
  }
};

Pool& the_pool() {
  static Pool* pool = new Pool(configured_thread_count());  // lives until the process ends
  return *pool;
}

}  // namespace

std::optional<std::size_t> parse_thread_count(std::string_view value) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc{} || end != value.data() + value.size() || n == 0) return std::nullopt;
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max() - 1)) return std::nullopt;
  return n;
}

std::size_t thread_count() { return the_pool().threads; }

tbb::task_arena& arena() { return the_pool().arena; }

}  // namespace vesk::pool
