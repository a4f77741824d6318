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

}  // namespace vesk
