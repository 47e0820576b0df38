#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/product_settings.h"

namespace quillet {

// Helpers shared by the commands; not part of their public face.

// Where the help file goes, as a DOS path: beside the installed executable `regpath`
// names; a bare or empty `regpath` means the current folder.
std::string HelpFileDosPath(const std::string& regpath);

// A version page is a few lines; a server sending more (a small compressed body can decode
// to gigabytes) gets a failed download instead of our memory.
inline constexpr std::size_t kMaxVersionPageBytes = 1024 * 1024;

// Copies `proxy`, `port`, `proxyUN` and `proxyPass` from the product settings into the
// client, empty values included (an empty host means a direct connection). Throws the
// settings' QuilletError when a value is stored with a type other than text.
void ApplyProxySettings(ProductSettings& settings, HttpClient& http);

// The signature (or signature set) at `url`, fetched through `http` as it is set up;
// nullopt when the server has none, sends more than `max_bytes`, or cannot be reached.
std::optional<std::string> FetchSignature(HttpClient& http, const std::string& url,
                                          std::size_t max_bytes);

// " Resuming the download from byte <offset>" (" Starting the download again" for 0): the
// line of a download going on after it ended early.
std::string ResumingLine(std::uint64_t offset);

// " Received <bytes> bytes": the line every download ends with when it succeeded.
std::string ReceivedLine(std::uint64_t bytes);

}  // namespace quillet
