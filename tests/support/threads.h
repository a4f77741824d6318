// Threads that cannot start, for tests of what the program does then: while a ThreadsCannotStart
// lives, every new thread of the process that takes the default attributes (std::thread does)
// fails to start, as when the system has no thread left to give. The default stack size is set far
// beyond what the address space can hold; the previous attributes come back afterwards.
#pragma once

#include <cstddef>

#include <pthread.h>

namespace vesk::testing {

class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
    saved_ok_ = ::pthread_getattr_default_np(&saved_) == 0;
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    ok_ = saved_ok_ && ::pthread_setattr_default_np(&huge) == 0;
    ::pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    if (saved_ok_) {
      ::pthread_setattr_default_np(&saved_);
      ::pthread_attr_destroy(&saved_);
    }
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

  // Whether the refusal is in place.
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  pthread_attr_t saved_{};
  bool saved_ok_ = false;
  bool ok_ = false;
};

}  // namespace vesk::testing
