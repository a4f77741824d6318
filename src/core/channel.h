// Channels between threads: an unbounded multi-producer single-consumer channel and a one-shot
// channel. A receiver tells "nothing yet" from "every sender is gone". Built on oneTBB's
// concurrent queue and C++20 semaphores, so that no code of the program takes a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <utility>

#include <tbb/concurrent_queue.h>

namespace vesk {

enum class RecvError { Empty, Disconnected };

template <class T>
class RecvResult {
 public:
  RecvResult(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  RecvResult(RecvError e) : error_(e) {}             // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  [[nodiscard]] T& value() { return *value_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  [[nodiscard]] bool empty() const { return !value_ && error_ == RecvError::Empty; }
  [[nodiscard]] bool disconnected() const { return !value_ && error_ == RecvError::Disconnected; }

 private:
  std::optional<T> value_;
  RecvError error_ = RecvError::Empty;
};

namespace detail {

template <class T>
struct ChannelState {
  tbb::concurrent_queue<T> queue;
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> receiver_alive{true};
  std::counting_semaphore<> wakeups{0};
};

template <class T>
struct OneshotState {
  enum : int { Waiting = 0, Full = 1, SenderGone = 2, Taken = 3 };
  std::optional<T> slot;
  std::atomic<int> state{Waiting};
  std::atomic<bool> receiver_alive{true};
  std::binary_semaphore ready{0};
};

}  // namespace detail

// ---------------- unbounded channel ----------------

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) s_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone; the value is dropped then.
  bool send(T value) const {
    if (!s_ || !s_->receiver_alive.load(std::memory_order_acquire)) return false;
    s_->queue.push(std::move(value));
    s_->wakeups.release();
    return true;
  }
  [[nodiscard]] bool receiver_alive() const { return s_ && s_->receiver_alive.load(std::memory_order_acquire); }

  void reset() {
    if (!s_) return;
    if (s_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) s_->wakeups.release();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  RecvResult<T> try_recv() {
    if (!s_) return RecvError::Disconnected;
    T value{};
    if (s_->queue.try_pop(value)) return value;
    if (s_->senders.load(std::memory_order_acquire) == 0) {
      // A send may have landed just before the last sender left.
      if (s_->queue.try_pop(value)) return value;
      return RecvError::Disconnected;
    }
    return RecvError::Empty;
  }

  // Waits until a value arrives, every sender is gone, or the time runs out (Empty).
  template <class Rep, class Period>
  RecvResult<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto r = try_recv();
      if (!r.empty()) return r;
      if (!s_->wakeups.try_acquire_until(deadline)) return try_recv();
    }
  }

  // Waits for a value; none once every sender is gone.
  std::optional<T> recv() {
    for (;;) {
      auto r = try_recv();
      if (r) return std::move(*r);
      if (r.disconnected()) return std::nullopt;
      s_->wakeups.acquire();
    }
  }

  [[nodiscard]] bool valid() const { return s_ != nullptr; }

 private:
  void close() {
    if (s_) s_->receiver_alive.store(false, std::memory_order_release);
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// ---------------- one-shot channel ----------------

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { drop(); }

  // Sends the one value; false when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!s_) return false;
    auto s = std::move(s_);
    if (!s->receiver_alive.load(std::memory_order_acquire)) return false;
    s->slot.emplace(std::move(value));
    s->state.store(detail::OneshotState<T>::Full, std::memory_order_release);
    s->ready.release();
    return true;
  }
  [[nodiscard]] bool receiver_alive() const { return s_ && s_->receiver_alive.load(std::memory_order_acquire); }

 private:
  void drop() {
    if (!s_) return;
    int expected = detail::OneshotState<T>::Waiting;
    if (s_->state.compare_exchange_strong(expected, detail::OneshotState<T>::SenderGone, std::memory_order_acq_rel)) {
      s_->ready.release();
    }
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // Empty: nothing yet; Disconnected: the sender is gone without a value, or it was taken.
  RecvResult<T> try_recv() {
    using S = detail::OneshotState<T>;
    if (!s_) return RecvError::Disconnected;
    switch (s_->state.load(std::memory_order_acquire)) {
      case S::Full: {
        s_->state.store(S::Taken, std::memory_order_relaxed);
        T value = std::move(*s_->slot);
        s_->slot.reset();
        return value;
      }
      case S::Waiting: return RecvError::Empty;
      default: return RecvError::Disconnected;
    }
  }

  template <class Rep, class Period>
  RecvResult<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    auto r = try_recv();
    if (!r.empty()) return r;
    if (s_->ready.try_acquire_for(timeout)) s_->ready.release();
    return try_recv();
  }

  // Whether the value or the sender's end is there (a try_recv would not answer Empty).
  [[nodiscard]] bool ready() const {
    return !s_ || s_->state.load(std::memory_order_acquire) != detail::OneshotState<T>::Waiting;
  }
  // Whether the value is there, not yet taken.
  [[nodiscard]] bool has_value() const {
    return s_ && s_->state.load(std::memory_order_acquire) == detail::OneshotState<T>::Full;
  }

  // Waits until the value or the sender's end is there, without taking it; false on time-out.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    if (!s_) return true;
    if (s_->state.load(std::memory_order_acquire) != detail::OneshotState<T>::Waiting) return true;
    if (!s_->ready.try_acquire_for(timeout)) return false;
    s_->ready.release();
    return true;
  }

  std::optional<T> recv() {
    auto r = try_recv();
    if (r.empty()) {
      s_->ready.acquire();
      s_->ready.release();
      r = try_recv();
    }
    if (r) return std::move(*r);
    return std::nullopt;
  }

  [[nodiscard]] bool valid() const { return s_ != nullptr; }

 private:
  void close() {
    if (s_) s_->receiver_alive.store(false, std::memory_order_release);
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace vesk
