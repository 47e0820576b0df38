// HttpClient on libcurl. Every request gets its own easy handle and its own multi handle,
// so a request started from inside the pump handler runs to completion on its own without
// advancing or disturbing the transfer that is waiting underneath it.

#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/content_decoder.h"
#include "platform/http_client.h"
#include "platform/http_resume.h"
#include "platform/user_agent.h"

#ifndef QUILLET_MAX_DOWNLOAD_BYTES
#error "the build defines QUILLET_MAX_DOWNLOAD_BYTES, the most bytes one download may store"
#endif

namespace quillet {
namespace {

// What ContentDecoder undoes in this build.
constexpr const char* kAcceptEncoding = "zstd, gzip";
constexpr const char* kAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
constexpr long kMaxRedirects = 5;
// The pump handler must run at least every 50 ms while a request waits; waiting at
// most 40 ms for the network leaves the rest for libcurl's own work between pumps.
constexpr int kPollTimeoutMs = 40;
// A proxy entered without a port is taken to listen where HTTP proxies usually do.
constexpr long kDefaultProxyPort = 80;
// Set by the build (QUILLET_MAX_DOWNLOAD_BYTES): more than any real product file.
constexpr std::uint64_t kMaxDownloadBytes = QUILLET_MAX_DOWNLOAD_BYTES;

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

// What a request takes from the client when it starts. It works on its own copy, so a
// nested command changing the client's settings from inside the pump handler leaves the
// request underneath as it started.
struct RequestSettings {
  ProxySettings proxy;
  HttpClient::ProgressHandler progress;
  HttpClient::PumpHandler pump;
  std::chrono::milliseconds connect_timeout = HttpClient::kDefaultConnectTimeout;
  std::chrono::seconds stall_timeout = HttpClient::kDefaultStallTimeout;
  std::uint64_t max_body_size = kMaxDownloadBytes;
};

// The state of one transfer, reached from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  ReceiveStream* target = nullptr;  // the caller's stream; nullptr for HEAD
  const ResumeFrom* resume = nullptr;  // for a GET that resumes a body
  bool whole_document = false;      // a resumed GET answered with the whole document
  std::uint64_t max_body_size = 0;
  HttpClient::ProgressHandler progress;
  // Both chosen when the first body piece arrives, once all the headers are in.
  std::unique_ptr<ContentDecoder> decoder;
  std::optional<CappedReceiveStream> body;
  // Why the body was refused; the request then fails with this text.
  std::string body_error;
  std::exception_ptr callback_error;
};

// The first value of a response header ("" when the response has none).
std::string HeaderValue(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr) {
    return {};
  }
  return header->value;
}

// The body length the response announced. libcurl reads only the last of several
// Content-Length headers and lets a chunked body run past it, so every copy is read here.
struct AnnouncedLength {
  bool announced = false;
  bool readable = true;  // every copy a decimal number of bytes, all the same
  std::uint64_t bytes = 0;
};

AnnouncedLength ReadAnnouncedLength(CURL* easy) {
  AnnouncedLength length;
  curl_header* header = nullptr;
  for (std::size_t index = 0; curl_easy_header(easy, "Content-Length", index, CURLH_HEADER, -1,
                                               &header) == CURLHE_OK;
       ++index) {
    const std::string_view text = header->value;
    std::uint64_t bytes = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || end != text.data() + text.size() ||
        (length.announced && bytes != length.bytes)) {
      length.readable = false;
    }
    length.announced = true;
    length.bytes = bytes;
  }
  return length;
}

// Chooses the decoder and how much of the body may be stored. False, with the reason in
// body_error, when the body cannot be taken at all.
bool StartBody(Transfer& transfer) {
  if (transfer.resume != nullptr) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.body_error = ResumeRefusal(static_cast<int>(status),
                                        HeaderValue(transfer.easy, "Content-Range"),
                                        transfer.resume->offset);
    if (!transfer.body_error.empty()) {
      transfer.whole_document = status != 206;
      return false;
    }
  }
  const std::string encoding = HeaderValue(transfer.easy, "Content-Encoding");
  transfer.decoder = ContentDecoder::ForEncoding(encoding);
  if (!transfer.decoder) {
    transfer.body_error = "the server sent an encoding this client cannot read: " + encoding;
    return false;
  }
  std::optional<std::uint64_t> announced_bytes;
  if (transfer.decoder->IsIdentity()) {
    const AnnouncedLength announced = ReadAnnouncedLength(transfer.easy);
    if (!announced.readable) {
      transfer.body_error =
          "the server announced the body's length in a way this client cannot read";
      return false;
    }
    if (announced.announced) announced_bytes = announced.bytes;
  }
  // What is already stored counts against the limit too.
  const std::uint64_t stored = transfer.resume != nullptr ? transfer.resume->offset : 0;
  const BodyLimit limit = BodyLimitFor(*transfer.decoder, announced_bytes,
                                       transfer.max_body_size > stored ? transfer.max_body_size - stored : 0);
  if (!limit.refusal.empty()) {
    transfer.body_error = limit.refusal;
    return false;
  }
  transfer.body.emplace(*transfer.target, limit.bytes, limit.is_announced_length);
  return true;
}

std::size_t OnBodyPiece(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  try {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // The text of an error page is not the document asked for and is never used: end the
    // transfer at once rather than let a server keep us reading one without end.
    if (IsFailureStatus(status)) return 0;  // libcurl then aborts with CURLE_WRITE_ERROR
    // A HEAD request keeps no body, should a server send one all the same.
    if (transfer->target == nullptr) return bytes;
    if (!transfer->body && !StartBody(*transfer)) return 0;
    if (bytes > 0 && !transfer->decoder->Decode(data, bytes, *transfer->body)) {
      transfer->body_error = transfer->body->DecodeFailure();
      return 0;
    }
    // The running count is libcurl's, of body bytes as they came over the wire (it is
    // up to date when a piece is handed over), so it stays comparable with the
    // announced length even once bodies arrive encoded.
    curl_off_t on_wire = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_DOWNLOAD_T, &on_wire);
    if (transfer->progress) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
              CURLE_OK ||
          length < 0) {
        length = -1;
      }
      transfer->progress(static_cast<std::int64_t>(on_wire), static_cast<std::int64_t>(length));
    }
  } catch (...) {
    transfer->callback_error = std::current_exception();
    return 0;
  }
  return bytes;
}

// One request: its easy handle, the multi handle that drives it and what their options
// point to, so it stays in place from set-up to result.
class Request {
 public:
  Request(const RequestSettings& settings, ReceiveStream* body, const ResumeFrom* resume)
      : settings_(settings), easy_(curl_easy_init()), multi_(curl_multi_init()) {
    transfer_.easy = easy_.get();
    transfer_.target = body;
    transfer_.resume = resume;
    transfer_.max_body_size = settings_.max_body_size;
    transfer_.progress = settings_.progress;
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Each step returns false, with the reason kept for Result(), when the request cannot
  // go on.
  bool SetUp(const std::string& url, bool head);
  // Drives the transfer to its end, letting the pump handler run while it waits; it ends
  // early once `cancelled` turns true.
  bool Run(const std::function<bool()>& cancelled);
  // Re-throws an exception a handler threw inside libcurl's callback.
  void RethrowCallbackError() const {
    if (transfer_.callback_error) std::rethrow_exception(transfer_.callback_error);
  }
  HttpResult Result();

 private:
  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }
  bool SetUpProxy();
  // The error text without the proxy password, plain or as it appears in an address.
  std::string Scrub(std::string text) const;

  const RequestSettings settings_;
  EasyHandle easy_;
  MultiHandle multi_;
  HeaderList headers_;
  Transfer transfer_;
  char error_text_[CURL_ERROR_SIZE] = {};
  CURLcode outcome_ = CURLE_OK;
  std::string failure_;
};

bool Request::SetUp(const std::string& url, bool head) {
  static constexpr const char* kSetUpFailed = "the HTTP client could not be set up";
  headers_.reset(curl_slist_append(nullptr, kAccept));
  if (!easy_ || !multi_ || !headers_) return Fail(kSetUpFailed);
  // The client asks for no cache control of its own. It offers compressed transfer and
  // undoes it itself (see ContentDecoder), so what reaches the caller is the file exactly
  // as the server stores it.
  // A resumed body continues the document's own bytes: those are asked for as they are.
  const ResumeFrom* resume = transfer_.resume;
  std::vector<std::string> extra{"Pragma:", "Cache-Control:"};
  if (resume == nullptr) {
    extra.push_back(std::string("Accept-Encoding: ") + kAcceptEncoding);
  } else {
    extra.push_back("Accept-Encoding: identity");
    extra.push_back("Range: " + RangeFrom(resume->offset));
    if (!resume->validator.empty()) extra.push_back("If-Range: " + resume->validator);
  }
  for (const std::string& header : extra) {
    curl_slist* longer = curl_slist_append(headers_.get(), header.c_str());
    if (longer == nullptr) return Fail(kSetUpFailed);
    headers_.release();
    headers_.reset(longer);
  }

  CURL* handle = easy_.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings_.connect_timeout.count()));
  // A peer that stops sending, never starts, or only trickles ends the request after
  // stall_timeout.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, HttpClient::kStallBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(settings_.stall_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBodyPiece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer_);
  if (head) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  // CURLOPT_HTTPAUTH stays unset: a server's 401 is reported, never answered.
  return SetUpProxy();
}

bool Request::SetUpProxy() {
  CURL* handle = easy_.get();
  const ProxySettings& proxy = settings_.proxy;
  if (proxy.host.empty()) {
    // Direct, and no proxy from the environment either.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    return true;
  }
  long port = kDefaultProxyPort;
  if (!proxy.port.empty()) {
    const char* first = proxy.port.data();
    const char* last = first + proxy.port.size();
    auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end != last || port < 1 || port > 65535) {
      return Fail("the proxy port \"" + proxy.port + "\" is not a port number");
    }
  }
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.host.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYPORT, port);
  // The product's settings decide, not no_proxy / NO_PROXY from the environment: the
  // proxy they name carries every request.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  if (!proxy.user.empty() && !proxy.password.empty()) {
    // With more than one scheme allowed libcurl sends nothing until the proxy
    // answers 407 and names the one it wants.
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_NTLM);
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
  return true;
}

bool Request::Run(const std::function<bool()>& cancelled) {
  MultiAttachment attachment(multi_.get(), easy_.get());
  if (!attachment.attached()) return Fail("the HTTP client could not start the request");
  bool done = false;
  for (;;) {
    // Looked at after every step, so a cancellation from inside the pump handler (or
    // from a progress handler) ends the request before it waits again.
    if (cancelled()) return Fail("the request was cancelled");
    if (done) return true;
    int running = 0;
    CURLMcode multi_outcome = curl_multi_perform(multi_.get(), &running);
    if (multi_outcome != CURLM_OK) return Fail(curl_multi_strerror(multi_outcome));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
        outcome_ = message->data.result;
        done = true;
      }
    }
    if (done) continue;
    multi_outcome = curl_multi_poll(multi_.get(), nullptr, 0, kPollTimeoutMs, nullptr);
    if (multi_outcome != CURLM_OK) return Fail(curl_multi_strerror(multi_outcome));
    if (settings_.pump) settings_.pump();
  }
}

HttpResult Request::Result() {
  HttpResult result;
  long status = 0;
  if (easy_) {
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) {
      // Through a proxy tunnel (https) the proxy's answer is the only one there is.
      curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &status);
    }
  }
  result.status = static_cast<int>(status);
  if (easy_) {
    result.validator = ResumeValidator(HeaderValue(easy_.get(), "ETag"),
                                       HeaderValue(easy_.get(), "Last-Modified"));
    const std::string encoding = HeaderValue(easy_.get(), "Content-Encoding");
    result.encoded = !encoding.empty() && encoding != "identity";
    const AnnouncedLength sent = ReadAnnouncedLength(easy_.get());
    if (sent.announced && sent.readable) result.sent_length = static_cast<std::int64_t>(sent.bytes);
  }
  if (easy_ && transfer_.resume != nullptr && !transfer_.body && transfer_.body_error.empty() &&
      failure_.empty() && outcome_ == CURLE_OK && !IsFailureStatus(status)) {
    // No body came at all: the answer must still be the rest of the document (an empty
    // one), not another document.
    transfer_.body_error = ResumeRefusal(static_cast<int>(status),
                                         HeaderValue(easy_.get(), "Content-Range"),
                                         transfer_.resume->offset);
    transfer_.whole_document = !transfer_.body_error.empty() && status != 206;
  }
  result.whole_document = transfer_.whole_document;

  if (!failure_.empty()) {
    result.error = failure_;
  } else if (IsFailureStatus(status)) {
    result.error = "the server answered with status " + std::to_string(status);
  } else if (!transfer_.body_error.empty()) {
    result.error = transfer_.body_error;
  } else if (outcome_ != CURLE_OK) {
    std::string text = curl_easy_strerror(outcome_);
    if (error_text_[0] != '\0') text += std::string(": ") + error_text_;
    result.error = Scrub(std::move(text));
  } else if (transfer_.decoder && !transfer_.decoder->Finish()) {
    // The connection closed before the compressed body was complete: never hand on a
    // shortened file as if it were whole.
    result.error = "the compressed body ended early";
  } else {
    result.ok = true;
  }
  return result;
}

std::string Request::Scrub(std::string text) const {
  const std::string& password = settings_.proxy.password;
  if (!password.empty()) {
    ReplaceAll(text, password, "****");
    if (char* escaped =
            curl_easy_escape(nullptr, password.data(), static_cast<int>(password.size()))) {
      ReplaceAll(text, escaped, "****");
      curl_free(escaped);
    }
  }
  return text;
}

}  // namespace

struct HttpClient::State {
  RequestSettings settings;
  // Counts Cancel() calls; a request fails once it differs from the count it started with.
  std::uint64_t cancellations = 0;

  HttpResult Perform(const std::string& url, ReceiveStream* body, bool head,
                     const ResumeFrom* resume = nullptr) {
    EnsureCurlGlobalInit();
    const std::uint64_t cancellations_at_start = cancellations;
    Request request(settings, body, resume);
    if (request.SetUp(url, head)) {
      request.Run(
          [this, cancellations_at_start] { return cancellations != cancellations_at_start; });
    }
    request.RethrowCallbackError();
    return request.Result();
  }
};

HttpClient::HttpClient() : state_(std::make_unique<State>()) { EnsureCurlGlobalInit(); }
HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(const ProxySettings& proxy) { state_->settings.proxy = proxy; }
void HttpClient::SetProgressHandler(ProgressHandler handler) {
  state_->settings.progress = std::move(handler);
}
void HttpClient::SetPumpHandler(PumpHandler handler) {
  state_->settings.pump = std::move(handler);
}
void HttpClient::SetTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall) {
  state_->settings.connect_timeout = connect;
  state_->settings.stall_timeout = stall;
}
void HttpClient::SetMaxBodySize(std::uint64_t bytes) { state_->settings.max_body_size = bytes; }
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
