/*
 * Sends one HTTP request through libcurl and turns what came back into a Response or a Failure.
 * `Client::send` refuses control characters and URLs that libcurl's parser rejects, then builds an
 * easy handle and a header list and lets `configure` wire both callbacks to a `Transfer` on its
 * stack. During the request, `on_header` works out which header block is the one returned, and
 * `on_body` stops at the first byte or stores bytes up to the limit. `finish` then reads the curl
 * code together with the `Transfer` flags to pick the failure's phase, kind and status.
 */
#include "core/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vesk::http {
namespace {

void ensure_curl_initialised() {
  // Once per process, before the first handle; libcurl's global set-up is not safe to race.
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
}

// Lets `send` free the handle and the header list on every return path, including the early
// refusals.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Compares byte by byte with `tolower`; the cast to unsigned char keeps negative chars out of
// `tolower`. For example, "Location: /x" matches "location:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// A status from libcurl is a long; clamping keeps it in uint16 range, so -1 becomes 0 and 70000
// becomes 65535.
std::uint16_t clamp_status(long code) { return static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L)); }

// What the callbacks learn while libcurl runs one request.
struct Transfer {
  BodyMode mode = BodyMode::Read;
  std::size_t limit = BODY_LIMIT;
  bool follows_redirects = false;

  std::string body;
  bool body_too_large = false;
  bool skipped_body = false;  // stopped on purpose at the first byte of the body

  // The header block being received: one per response, redirects and 1xx included.
  long block_status = 0;
  bool block_has_location = false;
  // Set once the headers of the response that will be returned are complete.
  bool final_headers = false;
  long final_status = 0;
};

// Takes up to three characters after the first space. "HTTP/2 404\r\n" gives "404", which is 404;
// "HTTP/1.1 20\r\n" gives "20\r", which fails the end check and yields 0.
long parse_status_line(std::string_view line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 404"
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto digits = line.substr(space + 1, 3);
  long code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return code;
}

// Each call carries one header line, and returning `length` lets the transfer go on. A status line
// opens a new block and clears its flags, and the empty line closes it. A closed block is final
// unless it is 1xx or a 3xx with Location that libcurl will follow. So with Follow, a 301+Location
// block is passed over and the following 200 block sets `final_status` to 200.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.block_status = parse_status_line(line);
    t.block_has_location = false;
    t.final_headers = false;
  } else if (line == "\r\n" || line == "\n") {
    const bool informational = t.block_status >= 100 && t.block_status < 200;
    const bool followed = t.follows_redirects && t.block_status >= 300 && t.block_status < 400 && t.block_has_location;
    if (!informational && !followed) {
      t.final_headers = true;
      t.final_status = t.block_status;
    }
  } else if (starts_with_ignoring_case(line, "location:")) {
    t.block_has_location = true;
  }
  return length;
}

// Returning a count other than `length` makes libcurl abort with CURLE_WRITE_ERROR. `finish` tells
// that abort apart through `skipped_body` or `body_too_large`. A zero-length chunk returns 0,
// which equals its length, so it does not abort.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (length == 0) return 0;
  if (t.mode == BodyMode::Skip) {
    t.skipped_body = true;
    return 0;  // ends the transfer
  }
  // With 10 bytes held, a limit of 12 and a 5-byte chunk, 15 > 12, so the request fails and
  // nothing of the chunk is kept.
  if (t.body.size() + length > t.limit) {
    t.body_too_large = true;
    return 0;
  }
  t.body.append(data, length);
  return length;
}

Failure refused(std::string message) {
  return Failure{Phase::BeforeResponse, FailureKind::InvalidRequest, 0, std::move(message)};
}

// Empty header names are refused too. The body is sent as bytes and is not checked.
bool request_is_clean(const Request& r) {
  if (has_line_break_or_nul(r.url)) return false;
  return std::ranges::none_of(r.headers, [](const Header& h) {
    return has_line_break_or_nul(h.name) || has_line_break_or_nul(h.value) || h.name.empty();
  });
}

// libcurl would guess "http://" for a URL without a scheme; such a URL is refused instead, so
// that nothing meant for https goes out in the clear.
std::optional<std::string> url_problem(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::string("无法解析 URL");
  // Flags 0 means no default scheme is guessed. The parsed handle is freed at once, since only the
  // result code is needed.
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc == CURLUE_OK) return std::nullopt;
  return fmt::format("无效的 URL: {}", curl_url_strerror(rc));
}

HeaderList build_headers(const Request& r) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    // If an append fails, the list built so far is kept and only that line is lost. An empty list
    // yields a null HeaderList, so no custom headers are sent.
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& h : r.headers) {
    // "name;" is libcurl's way to send a header with an empty value; "name:" would remove it.
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // No "Expect: 100-continue" round trip before a body.
  if (r.method == Method::Post) append("Expect:");
  return HeaderList(list);
}

void configure(CURL* h, const Request& r, const ClientOptions& o, Transfer& t, curl_slist* headers,
               char* error_buffer) {
  // libcurl keeps the error buffer, the header list, `t` and `r.body` (POSTFIELDS does not copy)
  // by pointer, so all of them must outlive `curl_easy_perform`.
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A value of 0 would mean no time-out in libcurl, so the time-out is at least 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, o.timeout.count())));

  const bool https_only = o.redirects == Redirects::FollowHttpsOnly;
  const char* protocols = https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.redirects == Redirects::None ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);

  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file->c_str());
    // Clearing the CA path leaves the given PEM file as the only trust source.
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  // A proxy's "200 Connection established" is not the response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (r.method == Method::Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // In Skip mode the declared length is left unchecked, since the body is never read.
  if (t.mode == BodyMode::Read) {
    // Refuses a declared length over the limit without reading it.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
  }
}

std::string too_large_message(std::size_t limit) { return fmt::format("响应体超过 {} 字节上限", limit); }

Outcome finish(CURL* h, CURLcode code, const Transfer& t, const char* error_buffer, const ClientOptions& o) {
  // In Skip mode the deliberate write abort counts as success. CURLINFO_RESPONSE_CODE gives the
  // last response's status.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.skipped_body)) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    Response r;
    r.status = clamp_status(status);
    if (t.mode == BodyMode::Read) r.body = t.body;
    return r;
  }

  Failure f;
  f.message = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  if (code == CURLE_OPERATION_TIMEDOUT) f.kind = FailureKind::TimedOut;

  // Both a stored body over the limit and libcurl's own size check end here. The message gives the
  // configured limit rather than libcurl's text.
  if ((code == CURLE_WRITE_ERROR && t.body_too_large) || code == CURLE_FILESIZE_EXCEEDED) {
    // The declared length is checked while the headers arrive, so the block may not be complete.
    f.phase = Phase::ReadingBody;
    f.kind = FailureKind::BodyTooLarge;
    f.status = clamp_status(t.final_headers ? t.final_status : t.block_status);
    f.message = too_large_message(o.body_limit);
    return std::unexpected(std::move(f));
  }
  // Once the final headers were complete, the failure belongs to the body and carries that status.
  // Otherwise it stays BeforeResponse with status 0.
  if (t.final_headers) {
    f.phase = Phase::ReadingBody;
    f.status = clamp_status(t.final_status);
  }
  return std::unexpected(std::move(f));
}

}  // namespace

bool has_line_break_or_nul(std::string_view text) {
  // The explicit length 3 puts the NUL into the set; built from the bare literal, the view would
  // end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

// The request is checked before libcurl is initialised. `headers` and `error_buffer` stay local,
// so they live through `curl_easy_perform`.
Outcome Client::send(const Request& request, BodyMode mode) const {
  if (!request_is_clean(request)) return std::unexpected(refused("请求头或地址含有换行符或空字符，未发送"));

  ensure_curl_initialised();
  if (auto problem = url_problem(request.url)) return std::unexpected(refused(std::move(*problem)));
  EasyHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(refused("无法创建 HTTP 请求"));

  Transfer transfer;
  transfer.mode = mode;
  transfer.limit = options_.body_limit;
  transfer.follows_redirects = options_.redirects != Redirects::None;

  HeaderList headers = build_headers(request);
  char error_buffer[CURL_ERROR_SIZE] = {};
  configure(handle.get(), request, options_, transfer, headers.get(), error_buffer);

  const CURLcode code = curl_easy_perform(handle.get());
  return finish(handle.get(), code, transfer, error_buffer, options_);
}

Outcome Client::get(std::string_view url, BodyMode mode) const {
  // A default Request is a GET with no headers and no body.
  Request r;
  r.url = std::string(url);
  return send(r, mode);
}

Outcome Client::post(std::string_view url, std::vector<Header> headers, std::string body, BodyMode mode) const {
  Request r;
  r.method = Method::Post;
  r.url = std::string(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return send(r, mode);
}

}  // namespace vesk::http
