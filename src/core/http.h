// The HTTP client every networked module uses, over libcurl: one easy handle per request, one
// overall time-out, the proxy environment variables as libcurl reads them, TLS verified against
// the system's certificate store, http and https only, optional redirect following and a cap on
// a body read into memory. A failure tells whether it happened before the response arrived or
// while its body was being read; every response that arrives is returned with its status and
// body, error statuses included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::http {

// The most bytes of a body read into memory.
inline constexpr std::size_t BODY_LIMIT = 10'485'760;

enum class Method : std::uint8_t { Get, Post };

enum class Redirects : std::uint8_t {
  None,             // a 3xx is returned as the response
  Follow,           // up to MAX_REDIRECTS hops over http or https
  FollowHttpsOnly,  // the first URL and every hop must be https
};
inline constexpr long MAX_REDIRECTS = 10;

enum class BodyMode : std::uint8_t {
  Read,  // the body is read into memory, at most body_limit bytes
  Skip,  // the request ends once the status and headers are in; the body is not read
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent with Post
};

struct ClientOptions {
  // Bounds the whole request: resolving, connecting, TLS, every redirect hop and the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  Redirects redirects = Redirects::None;
  std::size_t body_limit = BODY_LIMIT;
  // Trust the certificates of this PEM file in place of the system store. Verification of the
  // peer and its host name stays on; tests fill it with the CA they generate.
  std::optional<std::filesystem::path> ca_file;
};

struct Response {
  std::uint16_t status = 0;
  std::string body;  // empty with BodyMode::Skip
};

enum class Phase : std::uint8_t {
  BeforeResponse,  // no response: invalid request, address, connection, TLS, time-out, redirects
  ReadingBody,     // the response's status and headers arrived; its body could not be read
};

enum class FailureKind : std::uint8_t {
  InvalidRequest,  // refused before anything was sent (control characters, protocol)
  TimedOut,
  BodyTooLarge,
  Transport,  // anything else libcurl reports
};

struct Failure {
  Phase phase = Phase::BeforeResponse;
  FailureKind kind = FailureKind::Transport;
  std::uint16_t status = 0;  // the response's status when phase is ReadingBody
  std::string message;       // the client's description of the failure
};

using Outcome = std::expected<Response, Failure>;

// Holds the options; each request builds and frees its own easy handle, so a client may be used
// from several threads and nothing is reused between requests.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  [[nodiscard]] Outcome send(const Request& request, BodyMode mode = BodyMode::Read) const;
  [[nodiscard]] Outcome get(std::string_view url, BodyMode mode = BodyMode::Read) const;
  [[nodiscard]] Outcome post(std::string_view url, std::vector<Header> headers, std::string body,
                             BodyMode mode = BodyMode::Read) const;

  [[nodiscard]] const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// True when the text holds a carriage return, a line feed or a NUL: such a text in a header or a
// URL would change the request's framing, so the client refuses it.
[[nodiscard]] bool has_line_break_or_nul(std::string_view text);

}  // namespace vesk::http
