#include "upgrade/command_support.h"

namespace quillet {

void ApplyProxySettings(ProductSettings& settings, HttpClient& http) {
  ProxySettings proxy;
  proxy.host = settings.ReadText("proxy");
  proxy.port = settings.ReadText("port");
  proxy.user = settings.ReadText("proxyUN");
  proxy.password = settings.ReadText("proxyPass");
  http.SetProxy(proxy);
}

std::string ReceivedLine(std::uint64_t bytes) {
  return " Received " + std::to_string(bytes) + " bytes";
}

}  // namespace quillet
