/*
 * Small helpers that keep no state of their own; ApplyProxySettings changes the client it is
 * given, so it comes before a FetchSignature that should use the proxy.
 */
#include "upgrade/command_support.h"

namespace quillet {

std::string HelpFileDosPath(const std::string& regpath) {
  const std::string::size_type end = regpath.find_last_of("\\/:");
  // The separator stays: "C:\Apps\q.exe" gives "C:\Apps\", and "C:q.exe" gives "C:".
  const std::string folder = end == std::string::npos ? std::string() : regpath.substr(0, end + 1);
  return folder + "tobrinsquillet.chm";
}

void ApplyProxySettings(ProductSettings& settings, HttpClient& http) {
  // Filled completely before SetProxy, so a read that throws leaves the client's proxy unchanged.
  ProxySettings proxy;
  proxy.host = settings.ReadText("proxy");
  proxy.port = settings.ReadText("port");
  proxy.user = settings.ReadText("proxyUN");
  proxy.password = settings.ReadText("proxyPass");
  http.SetProxy(proxy);
}

std::optional<std::string> FetchSignature(HttpClient& http, const std::string& url,
                                          std::size_t max_bytes) {
  MemoryReceiveStream body(max_bytes);
  const HttpResult result = http.Get(url, body);
  // An error page sent with another status is not taken for a signature.
  if (!result.ok || result.status != 200) return std::nullopt;
  return body.data();
}

std::string ResumingLine(std::uint64_t offset) {
  return offset == 0 ? " Starting the download again"
                     : " Resuming the download from byte " + std::to_string(offset);
}

std::string ReceivedLine(std::uint64_t bytes) {
  return " Received " + std::to_string(bytes) + " bytes";
}

}  // namespace quillet
