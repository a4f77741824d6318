#include "platform/wake.h"

#include <atomic>
#include <cerrno>

#include <SDL.h>
#include <unistd.h>

namespace vesk::platform {
namespace {

// Set once the loop exists; read by wake_event_loop on any thread.
std::atomic<std::uint32_t> g_wake_type{0};
// Never closed: a late wake from a detached thread must not write into a reused descriptor.
std::atomic<int> g_wake_fd{-1};
// A wake-up is already on its way; cleared by the loop at the start of each turn.
std::atomic<bool> g_wake_pending{false};

}  // namespace

void wake_event_loop() {
  const std::uint32_t type = g_wake_type.load(std::memory_order_acquire);
  if (type == 0) return;
  if (g_wake_pending.exchange(true, std::memory_order_seq_cst)) return;
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);
  const int fd = g_wake_fd.load(std::memory_order_acquire);
  if (fd >= 0) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

bool wake_pending() { return g_wake_pending.load(std::memory_order_seq_cst); }

std::uint32_t wake_event_type() { return g_wake_type.load(std::memory_order_acquire); }

namespace wake_detail {

int fd() { return g_wake_fd.load(std::memory_order_acquire); }

void publish(std::uint32_t type, int fd) {
  g_wake_fd.store(fd, std::memory_order_release);
  g_wake_type.store(type, std::memory_order_release);
}

void retract() { g_wake_type.store(0, std::memory_order_release); }

void begin_turn() {
  // The descriptor is drained before the flag is cleared. The other way round, a wake-up sent in
  // between would be drained while its flag stayed set, and every later post would skip its own
  // wake-up: a post made after the turn's run of the queue would then sleep until some event.
  // This way a post whose wake-up was skipped set its flag before the clear, so the queue run
  // that follows sees it; the exchange makes its block visible to that run.
  if (const int fd = g_wake_fd.load(std::memory_order_acquire); fd >= 0) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  g_wake_pending.exchange(false, std::memory_order_seq_cst);
}

}  // namespace wake_detail
}  // namespace vesk::platform
