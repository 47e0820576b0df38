#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace quillet {

// Where a GET body goes: a file or memory the caller owns.
class ReceiveStream {
 public:
  virtual ~ReceiveStream() = default;
  // False when the bytes could not be stored; the transfer then fails.
  virtual bool Write(const char* data, std::size_t size) = 0;
};

// Copied into each request when it starts. An empty host means a direct connection.
// The password never appears in a log line, message or error text.
struct ProxySettings {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

struct HttpResult {
  // False when the request could not complete, or the server answered with a status of
  // 400 or more other than 401 and 407.
  bool ok = false;
  // The last status received; 0 when nothing answered.
  int status = 0;
  // Why it failed, for diagnostics; empty on success.
  std::string error;

  // What a later request needs to resume this body, read from the response's headers:
  // the document's validator (a strong ETag, else its Last-Modified; "" when it has
  // neither), whether the body came encoded (compressed), and the length it announced
  // as sent, -1 when none.
  std::string validator;
  bool encoded = false;
  std::int64_t sent_length = -1;
  // A resumed GET that the server answered with the whole document (it ignored the
  // range, or the document changed): nothing of it was stored, and the request failed.
  bool whole_document = false;
};

// Where a GET resumes a body of which `offset` bytes are already stored: it asks for
// the bytes from there on (`Range`), only while the document is still the one
// `validator` names (`If-Range`), and without compression, since an offset in the
// document is no offset in a compressed body. A 206 answer is taken only when its
// Content-Range starts at `offset`; its bytes go on into the same stream. An empty
// `validator` sends no If-Range: only for a file whose whole content is checked against a
// known hash afterwards.
struct ResumeFrom {
  std::uint64_t offset = 0;
  std::string validator;
};

// The updater's one HTTP client: HTTP/1.0, the User-Agent
// "Mozilla/3.0 (compatible; Quillet Updater <version>; <Linux or Windows>)",
// redirections followed at most 5 in a row, proxy credentials only after a 407 challenge,
// server 401 challenges never answered. Requests are synchronous, but while one waits the
// pump handler runs at least every 50 ms so the window stays live; a request started from
// inside the pump handler gets its own transfer and does not disturb the outer one.
//
// A server is not trusted with how much it sends: a body never stores more than the
// client's limit (counted after decoding), and a body sent without compression never more
// than the Content-Length it announced. Going beyond either fails the request.
class HttpClient {
 public:
  // `received` counts the body bytes so far (this piece included); `length` is the
  // announced length, -1 when none was announced.
  using ProgressHandler = std::function<void(std::int64_t received, std::int64_t length)>;
  using PumpHandler = std::function<void()>;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void SetProxy(const ProxySettings& proxy);
  void SetProgressHandler(ProgressHandler handler);
  void SetPumpHandler(PumpHandler handler);

  // How long a connection may take to open, and how long a request may receive less than
  // kStallBytesPerSecond (a server that accepts and then stays silent, or trickles) before
  // it fails. No real connection stays that slow for a whole minute.
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
  static constexpr std::chrono::seconds kDefaultStallTimeout{60};
  static constexpr long kStallBytesPerSecond = 1024;
  void SetTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall);

  // The most bytes one GET may store, counted after decoding. By default the build's
  // QUILLET_MAX_DOWNLOAD_BYTES, which no real product file reaches.
  void SetMaxBodySize(std::uint64_t bytes);

  // Makes every request in progress fail, with an error saying it was cancelled, at the
  // latest when it next wakes from waiting (at once when called from inside the pump
  // handler, as the window does when it is closed mid-download). Requests started
  // afterwards run normally. Call it on the client's thread.
  void Cancel();

  HttpResult Head(const std::string& url);
  HttpResult Get(const std::string& url, ReceiveStream& body);
  // The same, resuming a body already partly stored (see ResumeFrom).
  HttpResult Get(const std::string& url, ReceiveStream& body, const ResumeFrom& resume);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A receive stream into memory. It refuses a piece that would make it hold more than
// `limit` bytes (or that memory cannot hold), so what a server sends cannot grow it
// without end. Defined here because it belongs to no backend.
class MemoryReceiveStream : public ReceiveStream {
 public:
  explicit MemoryReceiveStream(std::size_t limit = std::numeric_limits<std::size_t>::max())
      : limit_(limit) {}

  bool Write(const char* data, std::size_t size) override {
    if (size > limit_ - data_.size()) return false;
    try {
      data_.append(data, size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const std::string& data() const { return data_; }

 private:
  std::size_t limit_;
  std::string data_;
};

}  // namespace quillet
