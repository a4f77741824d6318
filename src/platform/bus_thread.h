// Serves one sdbus connection on a thread of its own. A connection that breaks (the bus went
// away) ends that thread with a log line instead of an exception that would end the process.
#pragma once

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include "core/channel.h"
#include "core/error.h"
#include "core/log.h"
#include "core/thread.h"

namespace vesk::platform {

class BusThread {
 public:
  BusThread() = default;
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;
  ~BusThread() { stop(); }

  // Error "无法启动会话总线线程: {reason}" when no thread can start; nothing serves the
  // connection then.
  [[nodiscard]] Result<void> start(sdbus::IConnection& connection) {
    auto [ended_tx, ended_rx] = oneshot<bool>();
    // The thread's body owns ended_tx: its end, however it comes, closes ended_.
    auto thread = spawn_thread([c = &connection, ended = std::move(ended_tx)] {
      try {
        c->enterEventLoop();
      } catch (const std::exception& e) {
        log::warn(log::target::platform, "会话总线连接已断开: {}", e.what());
      }
    });
    if (!thread) return fail(fmt::format("无法启动会话总线线程: {}", thread.error().message()));
    connection_ = &connection;
    thread_ = std::move(*thread);
    ended_ = std::move(ended_rx);
    return {};
  }

  // Ends the loop and waits for the thread; from the thread itself it only asks the loop to end.
  void stop() {
    if (connection_ == nullptr) return;
    leave();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    connection_ = nullptr;
  }

  // Ends the loop and waits for the thread until the deadline at most. True when the thread is
  // gone: the connection is then the caller's alone. False leaves the thread to finish, and a
  // later stop waits for it.
  [[nodiscard]] bool stop_by(std::chrono::steady_clock::time_point deadline) {
    if (connection_ == nullptr) return true;
    leave();
    const auto now = std::chrono::steady_clock::now();
    if (!ended_.wait_for(deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero())) return false;
    stop();
    return true;
  }

 private:
  void leave() {
    try {
      connection_->leaveEventLoop();
    } catch (const std::exception&) {
    }
  }

  sdbus::IConnection* connection_ = nullptr;
  std::thread thread_;
  OneshotReceiver<bool> ended_;
};

}  // namespace vesk::platform
