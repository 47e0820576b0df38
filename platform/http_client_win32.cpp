// HttpClient on WinINet, so that Windows' own certificate store and network stack serve
// the updater. WinINet's calls block; they run on a network thread that lives inside one
// request, while the caller's thread decodes, stores and reports what arrives and runs
// the pump handler between pieces. No callback ever runs on the network thread.
//
// The network thread never starts a read that waits for more than the server has sent: a
// read of a whole piece waits until the piece is full, which a server trickling a byte at
// a time can put off for ever, and closing the request handle does not end such a wait
// under Wine. It asks how much has arrived (which waits for the next bytes at most) and
// reads that much, checking between the calls whether the caller gave up (the stall rule,
// a cancel), so that the caller's thread is never held longer than the gap between two
// bytes, or the receive timeout when the server goes silent.
//
// WinINet is loaded at run time from System32 (platform/system_library_win32.h), never
// imported: the loader would look for it beside the .exe first.

#include <windows.h>
#include <wininet.h>

#include <charconv>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/content_decoder.h"
#include "platform/http_client.h"
#include "platform/http_resume.h"
#include "platform/system_library_win32.h"
#include "platform/user_agent.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

// The WinINet functions the client calls, found in System32's wininet.dll.
struct WinInet {
  WinInet() {
    SystemLibrary library(L"wininet.dll");
    library.Find(HttpOpenRequestW, "HttpOpenRequestW");
    library.Find(HttpQueryInfoW, "HttpQueryInfoW");
    library.Find(HttpSendRequestW, "HttpSendRequestW");
    library.Find(InternetCloseHandle, "InternetCloseHandle");
    library.Find(InternetCombineUrlW, "InternetCombineUrlW");
    library.Find(InternetConnectW, "InternetConnectW");
    library.Find(InternetCrackUrlW, "InternetCrackUrlW");
    library.Find(InternetOpenW, "InternetOpenW");
    library.Find(InternetQueryDataAvailable, "InternetQueryDataAvailable");
    library.Find(InternetReadFile, "InternetReadFile");
    library.Find(InternetSetOptionW, "InternetSetOptionW");
    problem = library.problem();
  }

  decltype(&::HttpOpenRequestW) HttpOpenRequestW = nullptr;
  decltype(&::HttpQueryInfoW) HttpQueryInfoW = nullptr;
  decltype(&::HttpSendRequestW) HttpSendRequestW = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::InternetCombineUrlW) InternetCombineUrlW = nullptr;
  decltype(&::InternetConnectW) InternetConnectW = nullptr;
  decltype(&::InternetCrackUrlW) InternetCrackUrlW = nullptr;
  decltype(&::InternetOpenW) InternetOpenW = nullptr;
  decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable = nullptr;
  decltype(&::InternetReadFile) InternetReadFile = nullptr;
  decltype(&::InternetSetOptionW) InternetSetOptionW = nullptr;
  // Why WinINet cannot be used; empty when every function was found.
  std::string problem;
};

// Loaded once for the process, on first use (from any thread).
const WinInet& Api() {
  static const WinInet api;
  return api;
}

constexpr const wchar_t* kAcceptHeader =
    L"Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";

// The request's own headers: compressed transfer offered, or for a resumed body the
// document's bytes from the offset on, while it is still the same document.
std::wstring RequestHeaders(const ResumeFrom* resume) {
  std::wstring headers = kAcceptHeader;
  if (resume == nullptr) return headers + L"Accept-Encoding: gzip\r\n";
  headers += L"Accept-Encoding: identity\r\nRange: " + Utf8ToWide(RangeFrom(resume->offset)) + L"\r\n";
  if (!resume->validator.empty()) headers += L"If-Range: " + Utf8ToWide(resume->validator) + L"\r\n";
  return headers;
}
constexpr int kMaxRedirects = 5;
// The pump handler must run at least every 50 ms; Wine's timers are coarse, so the wait
// leaves a wide margin.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
constexpr DWORD kPieceSize = 64 * 1024;
// The network thread reads ahead at most this much before the caller has stored it.
constexpr std::size_t kMaxQueuedBytes = 4 * kPieceSize;
constexpr long kDefaultProxyPort = 80;

bool IsFailureStatus(long status) { return status >= 400 && status != 401 && status != 407; }
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { Api().InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

std::wstring QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  Api().HttpQueryInfoW(request, what, nullptr, &size, nullptr);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return L"";
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!Api().HttpQueryInfoW(request, what, text.data(), &size, nullptr)) return L"";
  text.resize(size / sizeof(wchar_t));
  return text;
}

long QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!Api().HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &size, nullptr)) {
    return 0;
  }
  return static_cast<long>(status);
}

std::int64_t QueryLength(HINTERNET request) {
  const std::string text = WideToUtf8(QueryText(request, HTTP_QUERY_CONTENT_LENGTH));
  std::int64_t length = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || length < 0) return -1;
  return length;
}

// What the network thread hands to the caller's thread, under one lock.
struct Exchange {
  std::mutex lock;
  std::condition_variable changed;
  // Set by the caller to make the network thread stop; the request handle is closed at
  // once so that a call blocked inside WinINet returns.
  bool abort = false;
  HINTERNET open_request = nullptr;

  bool headers_ready = false;
  long status = 0;
  std::int64_t length = -1;
  std::string encoding;
  std::string content_range;
  std::string validator;
  std::deque<std::string> pieces;
  std::size_t queued_bytes = 0;
  bool finished = false;
  std::string error;  // why the network side failed; empty when it did not
};

class NetworkThread {
 public:
  NetworkThread(Exchange& exchange, std::string url, bool head, std::wstring headers,
                ProxySettings proxy, std::chrono::milliseconds connect_timeout,
                std::chrono::seconds stall_timeout)
      : exchange_(exchange),
        url_(std::move(url)),
        head_(head),
        headers_(std::move(headers)),
        proxy_(std::move(proxy)),
        connect_timeout_(connect_timeout),
        stall_timeout_(stall_timeout),
        thread_([this] { Run(); }) {}

  ~NetworkThread() { Stop(); }
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // Makes the thread end as soon as it can, and waits for it. Afterwards the exchange
  // is the caller's alone.
  void Stop() {
    Abort();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Abort() {
    std::lock_guard<std::mutex> guard(exchange_.lock);
    exchange_.abort = true;
    if (exchange_.open_request != nullptr) {
      Api().InternetCloseHandle(exchange_.open_request);
      exchange_.open_request = nullptr;
    }
    exchange_.changed.notify_all();
  }

  void Run() {
    std::string error = Transfer();
    std::lock_guard<std::mutex> guard(exchange_.lock);
    if (exchange_.open_request != nullptr) {
      Api().InternetCloseHandle(exchange_.open_request);
      exchange_.open_request = nullptr;
    }
    exchange_.error = std::move(error);
    exchange_.finished = true;
    exchange_.changed.notify_all();
  }

  bool Aborted() {
    std::lock_guard<std::mutex> guard(exchange_.lock);
    return exchange_.abort;
  }

  // The request handle, owned by the exchange so that an abort can close it.
  // Closes the request published before, if any; nullptr only closes.
  HINTERNET Publish(HINTERNET request) {
    std::lock_guard<std::mutex> guard(exchange_.lock);
    if (exchange_.open_request != nullptr) Api().InternetCloseHandle(exchange_.open_request);
    exchange_.open_request = exchange_.abort ? nullptr : request;
    if (exchange_.abort && request != nullptr) Api().InternetCloseHandle(request);
    return exchange_.open_request;
  }

  std::string Transfer() {
    if (!Api().problem.empty()) return Api().problem;
    std::wstring proxy_name;
    if (!proxy_.host.empty()) {
      long port = kDefaultProxyPort;
      if (!proxy_.port.empty()) {
        const char* first = proxy_.port.data();
        const char* last = first + proxy_.port.size();
        auto [end, error] = std::from_chars(first, last, port);
        if (error != std::errc() || end != last || port < 1 || port > 65535) {
          return "the proxy port \"" + proxy_.port + "\" is not a port number";
        }
      }
      proxy_name = Utf8ToWide("http=" + proxy_.host + ":" + std::to_string(port) + " https=" +
                              proxy_.host + ":" + std::to_string(port));
    }
    // The product's proxy setting decides: direct when it names none, and then for every
    // host, with nothing bypassed.
    InternetHandle session(Api().InternetOpenW(
        Utf8ToWide(kUserAgent).c_str(), proxy_.host.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY,
        proxy_.host.empty() ? nullptr : proxy_name.c_str(), proxy_.host.empty() ? nullptr : L"",
        0));
    if (!session) return "the HTTP client could not be set up: " + WindowsErrorText(GetLastError());
    DWORD connect_ms = static_cast<DWORD>(connect_timeout_.count());
    DWORD stall_ms = static_cast<DWORD>(std::chrono::milliseconds(stall_timeout_).count());
    const WinInet& api = Api();
    api.InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms,
                           sizeof connect_ms);
    api.InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &stall_ms,
                           sizeof stall_ms);
    api.InternetSetOptionW(session.get(), INTERNET_OPTION_SEND_TIMEOUT, &stall_ms,
                           sizeof stall_ms);

    std::wstring url = Utf8ToWide(url_);
    for (int redirects = 0;; ++redirects) {
      URL_COMPONENTSW parts{};
      parts.dwStructSize = sizeof parts;
      wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
      parts.lpszHostName = host;
      parts.dwHostNameLength = INTERNET_MAX_HOST_NAME_LENGTH + 1;
      parts.dwUrlPathLength = 1;
      parts.dwExtraInfoLength = 1;
      if (!Api().InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return "the address is not valid";
      // Only the web: a redirection to a file or another protocol is refused.
      if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return "the address is not an http or https address";
      }
      std::wstring object(parts.lpszUrlPath ? parts.lpszUrlPath : L"",
                          parts.lpszUrlPath ? parts.dwUrlPathLength : 0);
      if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
      if (object.empty()) object = L"/";

      InternetHandle connection(Api().InternetConnectW(session.get(), host, parts.nPort, nullptr,
                                                       nullptr, INTERNET_SERVICE_HTTP, 0, 0));
      if (!connection) return WindowsErrorText(GetLastError());
      DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                    INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
      if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
      // Opens and sends the request. Without credentials WinINet is told not to answer any
      // challenge itself: it would log on to a proxy or server that asks for NTLM or
      // Negotiate with the signed-in user's own credentials (an administrator's, in the
      // run started with those rights), to whatever host the settings name. With the
      // proxy's credentials set before the send, those are what it answers with.
      HINTERNET request = nullptr;
      auto send = [&](bool with_credentials) -> std::string {
        request = Publish(Api().HttpOpenRequestW(
            connection.get(), head_ ? L"HEAD" : L"GET", object.c_str(), L"HTTP/1.0", nullptr,
            nullptr, with_credentials ? flags : flags | INTERNET_FLAG_NO_AUTH, 0));
        if (request == nullptr) return Aborted() ? "cancelled" : WindowsErrorText(GetLastError());
        // Wine takes the timeouts from the request handle only.
        Api().InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &stall_ms,
                                 sizeof stall_ms);
        Api().InternetSetOptionW(request, INTERNET_OPTION_SEND_TIMEOUT, &stall_ms,
                                 sizeof stall_ms);
        if (with_credentials) {
          const std::wstring user = Utf8ToWide(proxy_.user);
          const std::wstring password = Utf8ToWide(proxy_.password);
          Api().InternetSetOptionW(request, INTERNET_OPTION_PROXY_USERNAME,
                                   const_cast<wchar_t*>(user.c_str()),
                                   static_cast<DWORD>(user.size()));
          Api().InternetSetOptionW(request, INTERNET_OPTION_PROXY_PASSWORD,
                                   const_cast<wchar_t*>(password.c_str()),
                                   static_cast<DWORD>(password.size()));
        }
        if (!Api().HttpSendRequestW(request, headers_.c_str(), static_cast<DWORD>(-1), nullptr,
                                    0)) {
          return Aborted() ? "cancelled" : WindowsErrorText(GetLastError());
        }
        return "";
      };
      if (std::string error = send(false); !error.empty()) return error;
      long status = QueryStatus(request);
      if (status == 407 && !proxy_.user.empty() && !proxy_.password.empty()) {
        // Credentials only once the proxy asks for them, then the same request again.
        Drain(request);
        if (std::string error = send(true); !error.empty()) return error;
        status = QueryStatus(request);
      }
      if (IsRedirect(status)) {
        const std::wstring location = QueryText(request, HTTP_QUERY_LOCATION);
        if (!location.empty()) {
          if (redirects == kMaxRedirects) {
            std::lock_guard<std::mutex> guard(exchange_.lock);
            exchange_.status = status;  // the last answer, as with any failed request
            return "the server redirected too often";
          }
          DWORD size = INTERNET_MAX_URL_LENGTH;
          std::wstring next(size, L'\0');
          if (!Api().InternetCombineUrlW(url.c_str(), location.c_str(), next.data(), &size,
                                         ICU_NO_ENCODE)) {
            return "the server redirected to an address that is not valid";
          }
          next.resize(size);
          url = std::move(next);
          // The request goes before the connection it belongs to.
          Publish(nullptr);
          continue;
        }
      }
      {
        std::lock_guard<std::mutex> guard(exchange_.lock);
        exchange_.status = status;
        exchange_.length = QueryLength(request);
        exchange_.encoding = WideToUtf8(QueryText(request, HTTP_QUERY_CONTENT_ENCODING));
        exchange_.content_range = WideToUtf8(QueryText(request, HTTP_QUERY_CONTENT_RANGE));
        exchange_.validator = ResumeValidator(WideToUtf8(QueryText(request, HTTP_QUERY_ETAG)),
                                              WideToUtf8(QueryText(request, HTTP_QUERY_LAST_MODIFIED)));
        exchange_.headers_ready = true;
        exchange_.changed.notify_all();
      }
      // An error page is not what was asked for: it is not read at all.
      if (head_ || IsFailureStatus(status)) return "";
      return ReadBody(request);
    }
  }

  // Reads what is left of a response nobody will look at, so the request can be resent;
  // a failure to read it is left for the request sent again to meet.
  void Drain(HINTERNET request) {
    std::string ignored;
    while (ReadAvailable(request, ignored).empty() && !ignored.empty()) {
    }
  }

  std::string ReadBody(HINTERNET request) {
    std::string piece;
    for (;;) {
      std::string error = ReadAvailable(request, piece);
      if (!error.empty()) return error;
      if (piece.empty()) return "";
      std::unique_lock<std::mutex> guard(exchange_.lock);
      exchange_.changed.wait(guard, [this] {
        return exchange_.abort || exchange_.queued_bytes < kMaxQueuedBytes;
      });
      if (exchange_.abort) return "cancelled";
      exchange_.queued_bytes += piece.size();
      exchange_.pieces.push_back(std::move(piece));
      exchange_.changed.notify_all();
    }
  }

  // Sets `piece` to the next bytes of the body, at most kPieceSize of them, and to ""
  // at its end. Waits for the next bytes only (see the top of this file); returns why the
  // body cannot be read, "cancelled" once the caller has given up.
  std::string ReadAvailable(HINTERNET request, std::string& piece) {
    piece.clear();
    DWORD available = 0;
    if (!Api().InternetQueryDataAvailable(request, &available, 0, 0)) {
      return Aborted() ? "cancelled" : WindowsErrorText(GetLastError());
    }
    if (Aborted()) return "cancelled";
    if (available == 0) return "";
    piece.resize(std::min<DWORD>(available, kPieceSize));
    DWORD got = 0;
    if (!Api().InternetReadFile(request, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
      return Aborted() ? "cancelled" : WindowsErrorText(GetLastError());
    }
    piece.resize(got);
    return "";
  }

  Exchange& exchange_;
  const std::string url_;
  const bool head_;
  const std::wstring headers_;
  const ProxySettings proxy_;
  const std::chrono::milliseconds connect_timeout_;
  const std::chrono::seconds stall_timeout_;
  std::thread thread_;  // last: starts once everything above is set
};

// A stream for a body nobody keeps (HEAD).
struct Discard : ReceiveStream {
  bool Write(const char*, std::size_t) override { return true; }
};

}  // namespace

struct HttpClient::State {
  ProxySettings proxy;
  ProgressHandler progress;
  PumpHandler pump;
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  std::chrono::seconds stall_timeout = kDefaultStallTimeout;
  std::uint64_t max_body_size = QUILLET_MAX_DOWNLOAD_BYTES;
  // Counts Cancel() calls; a request fails once it differs from the count it started with.
  std::uint64_t cancellations = 0;

  HttpResult Perform(const std::string& url, ReceiveStream* body, bool head,
                     const ResumeFrom* resume = nullptr);
};

HttpResult HttpClient::State::Perform(const std::string& url, ReceiveStream* body, bool head,
                                      const ResumeFrom* resume) {
  // Copies, so that a nested command changing the client's settings from inside the pump
  // handler leaves this request as it started.
  const PumpHandler request_pump = pump;
  const ProgressHandler request_progress = progress;
  const std::uint64_t cancellations_at_start = cancellations;

  HttpResult result;
  Exchange exchange;
  NetworkThread network(exchange, url, head, RequestHeaders(resume), proxy, connect_timeout,
                        stall_timeout);
  // What is already stored of a resumed body counts against the limit too.
  const std::uint64_t stored = resume != nullptr ? resume->offset : 0;
  bool whole_document = false;

  Discard discard;
  std::optional<CappedReceiveStream> sink;
  std::unique_ptr<ContentDecoder> decoder;
  std::int64_t received = 0;
  std::string body_error;
  bool finished = false;
  // The stall rule: less than kStallBytesPerSecond on average over a whole stall period.
  auto period_start = std::chrono::steady_clock::now();
  std::int64_t received_at_period_start = 0;
  while (!finished && body_error.empty()) {
    std::deque<std::string> pieces;
    {
      std::unique_lock<std::mutex> guard(exchange.lock);
      exchange.changed.wait_for(guard, kPumpInterval, [&] {
        return exchange.finished || !exchange.pieces.empty();
      });
      pieces.swap(exchange.pieces);
      exchange.queued_bytes = 0;
      finished = exchange.finished && pieces.empty();
      if (!pieces.empty()) exchange.changed.notify_all();
      // A HEAD response has no body, whatever encoding its headers name for the body a
      // GET would bring: there is nothing to decode, and no end of a stream to check.
      if (exchange.headers_ready && !decoder && !head && !IsFailureStatus(exchange.status) &&
          body_error.empty()) {
        if (resume != nullptr) {
          body_error = ResumeRefusal(static_cast<int>(exchange.status), exchange.content_range,
                                     resume->offset);
          whole_document = !body_error.empty() && exchange.status != 206;
        }
        if (!body_error.empty()) break;
        decoder = ContentDecoder::ForEncoding(exchange.encoding);
        if (!decoder) {
          body_error = "the server sent an encoding this client cannot read: " + exchange.encoding;
        } else {
          const BodyLimit limit = BodyLimitFor(
              *decoder,
              exchange.length >= 0 ? std::optional<std::uint64_t>(exchange.length) : std::nullopt,
              max_body_size > stored ? max_body_size - stored : 0);
          body_error = limit.refusal;
          sink.emplace(body != nullptr ? *body : discard, limit.bytes, limit.is_announced_length);
        }
      }
    }
    for (const std::string& piece : pieces) {
      if (!body_error.empty()) break;
      received += static_cast<std::int64_t>(piece.size());
      // The text of an error page is not the document asked for: keep it out of the
      // caller's file or buffer.
      if (!decoder) continue;
      if (!decoder->Decode(piece.data(), piece.size(), *sink)) {
        body_error = sink->DecodeFailure();
        break;
      }
      if (request_progress) request_progress(received, exchange.length);
    }
    if (finished || !body_error.empty()) break;
    if (request_pump) request_pump();
    if (cancellations != cancellations_at_start) {
      body_error = "the request was cancelled";
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - period_start >= stall_timeout) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - period_start);
      if (received - received_at_period_start < kStallBytesPerSecond * seconds.count()) {
        body_error = "the server sent less than " + std::to_string(kStallBytesPerSecond) +
                     " bytes a second for " + std::to_string(stall_timeout.count()) + " seconds";
        break;
      }
      period_start = now;
      received_at_period_start = received;
    }
  }
  network.Stop();

  result.status = static_cast<int>(exchange.status);
  result.validator = exchange.validator;
  result.encoded = !exchange.encoding.empty() && exchange.encoding != "identity";
  result.sent_length = exchange.length;
  if (resume != nullptr && !head && !decoder && body_error.empty() && exchange.error.empty() &&
      exchange.headers_ready && !IsFailureStatus(exchange.status)) {
    // No body came at all: the answer must still be the rest of the document.
    body_error = ResumeRefusal(static_cast<int>(exchange.status), exchange.content_range,
                               resume->offset);
    whole_document = !body_error.empty() && exchange.status != 206;
  }
  result.whole_document = whole_document;
  if (!body_error.empty()) {
    result.error = body_error;
    return result;
  }
  if (!exchange.error.empty()) {
    result.error = exchange.error;
    return result;
  }
  if (decoder && !decoder->Finish()) {
    // The connection closed before the compressed body was complete: never hand on a
    // shortened file as if it were whole.
    result.error = "the compressed body ended early";
    return result;
  }
  if (!head && !IsFailureStatus(exchange.status) && exchange.length >= 0 &&
      received != exchange.length) {
    // Both count the bytes as they came over the wire, compressed or not.
    result.error = "the connection closed before the whole body arrived";
    return result;
  }
  if (IsFailureStatus(exchange.status)) {
    result.error = "the server answered with status " + std::to_string(exchange.status);
    return result;
  }
  result.ok = true;
  return result;
}

HttpClient::HttpClient() : state_(std::make_unique<State>()) {}
HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(const ProxySettings& proxy) { state_->proxy = proxy; }
void HttpClient::SetProgressHandler(ProgressHandler handler) {
  state_->progress = std::move(handler);
}
void HttpClient::SetPumpHandler(PumpHandler handler) { state_->pump = std::move(handler); }
void HttpClient::SetTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall) {
  state_->connect_timeout = connect;
  state_->stall_timeout = stall;
}
void HttpClient::SetMaxBodySize(std::uint64_t bytes) { state_->max_body_size = bytes; }
void HttpClient::Cancel() { ++state_->cancellations; }

HttpResult HttpClient::Head(const std::string& url) {
  return state_->Perform(url, nullptr, /*head=*/true);
}

HttpResult HttpClient::Get(const std::string& url, ReceiveStream& body) {
  return state_->Perform(url, &body, /*head=*/false);
}

HttpResult HttpClient::Get(const std::string& url, ReceiveStream& body, const ResumeFrom& resume) {
  return state_->Perform(url, &body, /*head=*/false, &resume);
}

}  // namespace quillet
