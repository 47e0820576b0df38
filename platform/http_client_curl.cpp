// HttpClient on libcurl. Every request gets its own easy handle and its own multi handle,
// so a request started from inside the pump handler runs to completion on its own without
// advancing or disturbing the transfer that is waiting underneath it.

#include <curl/curl.h>

#include <charconv>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/content_decoder.h"
#include "platform/http_client.h"

namespace quillet {
namespace {

constexpr const char* kUserAgent = "Mozilla/3.0 (compatible)";
constexpr const char* kAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
constexpr long kMaxRedirects = 5;
// The pump handler must run at least every 50 ms while a request waits; waiting at
// most 40 ms for the network leaves the rest for libcurl's own work between pumps.
constexpr int kPollTimeoutMs = 40;
// A proxy entered without a port is taken to listen where HTTP proxies usually do.
constexpr long kDefaultProxyPort = 80;

// Process-wide libcurl set-up, done once before the first handle is made.
void EnsureCurlGlobalInit() {
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Keeps an easy handle attached to a multi handle for one scope.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiAttachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  bool attached() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

bool IsFailureStatus(long status) { return status >= 400 && status != 401 && status != 407; }

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Passes decoded bytes on to the caller's stream and remembers a refusal, so a full disk
// is told apart from a damaged compressed body.
struct BodySink : ReceiveStream {
  ReceiveStream* target = nullptr;
  bool refused = false;
  bool Write(const char* data, std::size_t size) override {
    if (target == nullptr || target->Write(data, size)) return true;
    refused = true;
    return false;
  }
};

// The state of one transfer, reached from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  BodySink body;
  // Chosen from the response's Content-Encoding when its first body piece arrives.
  std::unique_ptr<ContentDecoder> decoder;
  HttpClient::ProgressHandler progress;
  std::int64_t received = 0;
  bool write_failed = false;
  bool bad_body = false;
  std::string bad_body_reason;
  std::exception_ptr callback_error;
};

// The response's Content-Encoding ("" when it has none).
std::string ContentEncodingOf(CURL* easy) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Content-Encoding", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr) {
    return {};
  }
  return header->value;
}

std::size_t OnBodyPiece(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  try {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // The text of an error page is not the document asked for: keep it out of the
    // caller's file or buffer.
    if (IsFailureStatus(status)) return bytes;
    if (!transfer->decoder) {
      const std::string encoding = ContentEncodingOf(transfer->easy);
      transfer->decoder = ContentDecoder::ForEncoding(encoding);
      if (!transfer->decoder) {
        transfer->bad_body = true;
        transfer->bad_body_reason = "the server sent an encoding this client cannot read: " + encoding;
        return 0;  // makes libcurl abort the transfer with CURLE_WRITE_ERROR
      }
    }
    if (bytes > 0 && !transfer->decoder->Decode(data, bytes, transfer->body)) {
      if (transfer->body.refused) {
        transfer->write_failed = true;
      } else {
        transfer->bad_body = true;
        transfer->bad_body_reason = "the compressed body is damaged";
      }
      return 0;
    }
    // The running count is libcurl's, of body bytes as they came over the wire (it is
    // up to date when a piece is handed over), so it stays comparable with the
    // announced length even once bodies arrive encoded.
    curl_off_t on_wire = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_DOWNLOAD_T, &on_wire);
    transfer->received = static_cast<std::int64_t>(on_wire);
    if (transfer->progress) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
              CURLE_OK ||
          length < 0) {
        length = -1;
      }
      transfer->progress(transfer->received, static_cast<std::int64_t>(length));
    }
  } catch (...) {
    transfer->callback_error = std::current_exception();
    return 0;
  }
  return bytes;
}

}  // namespace

struct HttpClient::State {
  ProxySettings proxy;
  ProgressHandler progress;
  PumpHandler pump;
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  std::chrono::seconds stall_timeout = kDefaultStallTimeout;

  HttpResult Perform(const std::string& url, ReceiveStream* body, bool head);
};

HttpResult HttpClient::State::Perform(const std::string& url, ReceiveStream* body, bool head) {
  EnsureCurlGlobalInit();
  // Copies, so that a nested command changing the client's settings from inside the pump
  // handler leaves this request as it started.
  const ProxySettings request_proxy = proxy;
  const PumpHandler request_pump = pump;

  HttpResult result;
  auto scrub = [&request_proxy](std::string text) {
    if (!request_proxy.password.empty()) {
      ReplaceAll(text, request_proxy.password, "****");
      if (char* escaped = curl_easy_escape(nullptr, request_proxy.password.data(),
                                           static_cast<int>(request_proxy.password.size()))) {
        ReplaceAll(text, escaped, "****");
        curl_free(escaped);
      }
    }
    return text;
  };

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  HeaderList headers(curl_slist_append(nullptr, kAccept));
  if (!easy || !multi || !headers) {
    result.error = "the HTTP client could not be set up";
    return result;
  }
  // The client asks for no cache control of its own. It offers compressed transfer and
  // undoes it itself (see ContentDecoder), so what reaches the caller is the file exactly
  // as the server stores it.
  const std::string accept_encoding = std::string("Accept-Encoding: ") + kAcceptEncoding;
  for (const char* header : {"Pragma:", "Cache-Control:", accept_encoding.c_str()}) {
    curl_slist* longer = curl_slist_append(headers.get(), header);
    if (longer == nullptr) {
      result.error = "the HTTP client could not be set up";
      return result;
    }
    headers.release();
    headers.reset(longer);
  }

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.body.target = body;
  transfer.progress = progress;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(connect_timeout.count()));
  // A peer that stops sending (or never starts) ends the request after stall_timeout.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBodyPiece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (head) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);

  if (request_proxy.host.empty()) {
    // Direct, and no proxy from the environment either.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  } else {
    long port = kDefaultProxyPort;
    if (!request_proxy.port.empty()) {
      const char* first = request_proxy.port.data();
      const char* last = first + request_proxy.port.size();
      auto [end, error] = std::from_chars(first, last, port);
      if (error != std::errc() || end != last || port < 1 || port > 65535) {
        result.error = "the proxy port \"" + request_proxy.port + "\" is not a port number";
        return result;
      }
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, request_proxy.host.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPORT, port);
    if (!request_proxy.user.empty() && !request_proxy.password.empty()) {
      // With more than one scheme allowed libcurl sends nothing until the proxy
      // answers 407 and names the one it wants.
      curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_NTLM);
      curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, request_proxy.user.c_str());
      curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, request_proxy.password.c_str());
    }
  }
  // CURLOPT_HTTPAUTH stays unset: a server's 401 is reported, never answered.

  CURLcode outcome = CURLE_OK;
  {
    MultiAttachment attachment(multi.get(), handle);
    if (!attachment.attached()) {
      result.error = "the HTTP client could not start the request";
      return result;
    }
    int running = 1;
    bool done = false;
    while (!done) {
      CURLMcode multi_outcome = curl_multi_perform(multi.get(), &running);
      if (multi_outcome != CURLM_OK) {
        result.error = curl_multi_strerror(multi_outcome);
        return result;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
          outcome = message->data.result;
          done = true;
        }
      }
      if (done) break;
      multi_outcome = curl_multi_poll(multi.get(), nullptr, 0, kPollTimeoutMs, nullptr);
      if (multi_outcome != CURLM_OK) {
        result.error = curl_multi_strerror(multi_outcome);
        return result;
      }
      if (request_pump) request_pump();
    }
  }

  if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    // Through a proxy tunnel (https) the proxy's answer is the only one there is.
    long connect_status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    status = connect_status;
  }
  result.status = static_cast<int>(status);

  if (outcome == CURLE_OK && transfer.decoder && !IsFailureStatus(status) &&
      !transfer.decoder->Finish()) {
    // The connection closed before the compressed body was complete: never hand on a
    // shortened file as if it were whole.
    transfer.bad_body = true;
    transfer.bad_body_reason = "the compressed body ended early";
  }
  if (outcome != CURLE_OK || transfer.bad_body) {
    if (transfer.bad_body) {
      result.error = transfer.bad_body_reason;
    } else if (transfer.write_failed) {
      result.error = "the received data could not be stored";
    } else {
      std::string text = curl_easy_strerror(outcome);
      if (error_text[0] != '\0') text += std::string(": ") + error_text;
      result.error = scrub(std::move(text));
    }
    return result;
  }
  if (IsFailureStatus(status)) {
    result.error = "the server answered with status " + std::to_string(status);
    return result;
  }
  result.ok = true;
  return result;
}

HttpClient::HttpClient() : state_(std::make_unique<State>()) { EnsureCurlGlobalInit(); }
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

HttpResult HttpClient::Head(const std::string& url) {
  return state_->Perform(url, nullptr, /*head=*/true);
}

HttpResult HttpClient::Get(const std::string& url, ReceiveStream& body) {
  return state_->Perform(url, &body, /*head=*/false);
}

bool MemoryReceiveStream::Write(const char* data, std::size_t size) {
  try {
    data_.append(data, size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace quillet
