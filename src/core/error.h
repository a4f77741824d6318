// Errors as values: a message with a chain of context over its cause.
// Logs and alerts show only the outermost message; the causes stay inside for tests and debugging.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message; the current messages become its causes.
  [[nodiscard]] Error context(std::string outer) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(outer));
    return e;
  }
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message: the only text shown to the user or logged.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  // Outermost first, root cause last.
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
  // "outer: cause: root", for tests and diagnostics that are never logged.
  [[nodiscard]] std::string describe() const {
    std::string out;
    for (const auto& m : chain_) {
      if (!out.empty()) out += ": ";
      out += m;
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// Adds an outer message to a failed result, leaves a success as it is.
template <class T>
[[nodiscard]] Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::move(outer)));
  return r;
}

// with_context whose outer message also carries the cause's own ("outer: cause"): for a failure
// whose reason the one line that a log or an alert shows must name (a save that failed).
template <class T>
[[nodiscard]] Result<T> with_reason(Result<T> r, const std::string& outer) {
  if (!r) {
    std::string message = outer + ": " + r.error().message();
    return std::unexpected(std::move(r.error()).context(std::move(message)));
  }
  return r;
}

}  // namespace vesk

// Propagation of a failed Result to the caller: the one way a function hands on an error it does
// not handle. Macros, because only a macro can return from the enclosing function; GCC's statement
// expressions would yield the value but are not standard C++, so VESK_TRY declares a variable
// instead. Each is a statement of its own, at most one per line; the function's own Result type
// may differ from the one it unwraps.

#define VESK_TRY_CONCAT_(a, b) a##b
#define VESK_TRY_NAME_(line) VESK_TRY_CONCAT_(vesk_try_, line)

// `decl` (a declaration such as `auto home` or any assignable lvalue) takes the value of a
// successful expression; a failed one returns its error from the enclosing function. It expands to
// several statements, so it never stands as the unbraced body of an `if` or a loop.
#define VESK_TRY(decl, ...)                                                                        \
  auto VESK_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                                   \
  if (!VESK_TRY_NAME_(__LINE__)) return ::vesk::fail(std::move(VESK_TRY_NAME_(__LINE__)).error()); \
  decl = std::move(*VESK_TRY_NAME_(__LINE__))

// For a Result<void>, or one whose value is not needed.
#define VESK_TRY_VOID(...)                                                                                            \
  do {                                                                                                                \
    if (auto vesk_try_void_ = (__VA_ARGS__); !vesk_try_void_) return ::vesk::fail(std::move(vesk_try_void_).error()); \
  } while (false)
