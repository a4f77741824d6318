// Serves one sdbus connection on a thread of its own. A connection that breaks (the bus went
// away) ends that thread with a log line instead of an exception that would end the process.
#pragma once

#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "core/log.h"

namespace vesk::platform {

class BusThread {
 public:
  BusThread() = default;
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;
  ~BusThread() { stop(); }

  void start(sdbus::IConnection& connection) {
    connection_ = &connection;
    thread_ = std::thread([c = connection_] {
      try {
        c->enterEventLoop();
      } catch (const std::exception& e) {
        log::warn(log::target::platform, "会话总线连接已断开: {}", e.what());
      }
    });
  }

  // Ends the loop and waits for the thread; from the thread itself it only asks the loop to end.
  void stop() {
    if (connection_ == nullptr) return;
    try {
      connection_->leaveEventLoop();
    } catch (const std::exception&) {
    }
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    connection_ = nullptr;
  }

 private:
  sdbus::IConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace vesk::platform
