#include "platform/main_queue.h"

#include <atomic>
#include <exception>

#include "core/channel.h"
#include "core/log.h"
#include "platform/wake.h"

namespace vesk::platform {
namespace {

struct Queue {
  Sender<main_queue::Block> tx;
  Receiver<main_queue::Block> rx;  // main thread only
  std::atomic<std::size_t> pending{0};
};

// Lives for the whole process (never destroyed), so that a detached thread may post while the
// process ends.
Queue& queue() {
  static Queue* q = [] {
    auto [tx, rx] = channel<main_queue::Block>();
    return new Queue{std::move(tx), std::move(rx), {}};
  }();
  return *q;
}

void run_guarded(main_queue::Block& block) {
  try {
    block();
  } catch (const std::exception& e) {
    log::error(log::target::platform, "主线程任务抛出异常: {}", e.what());
  } catch (...) {
    log::error(log::target::platform, "主线程任务抛出异常: 未知异常");
  }
}

}  // namespace

namespace main_queue {

void post(Block block) {
  Queue& q = queue();
  q.pending.fetch_add(1, std::memory_order_acq_rel);
  q.tx.send(std::move(block));
  wake_event_loop();
}

std::size_t run_pending() {
  Queue& q = queue();
  const std::size_t queued = q.pending.load(std::memory_order_acquire);
  std::size_t ran = 0;
  while (ran < queued) {
    auto next = q.rx.try_recv();
    if (!next) break;  // counted but not pushed yet: its wake-up brings it next turn
    q.pending.fetch_sub(1, std::memory_order_acq_rel);
    ++ran;
    run_guarded(*next);
  }
  return ran;
}

std::size_t pending_count() { return queue().pending.load(std::memory_order_acquire); }

namespace detail {

bool post_and_wait(Block block) {
  auto [tx, rx] = oneshot<bool>();
  post([block = std::move(block), tx = std::move(tx)]() mutable {
    block();
    tx.send(true);
  });
  return rx.recv().has_value();
}

}  // namespace detail
}  // namespace main_queue
}  // namespace vesk::platform
