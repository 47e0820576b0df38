#pragma once

#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/product_settings.h"

namespace quillet {

// Helpers shared by the commands; not part of their public face.

// Copies `proxy`, `port`, `proxyUN` and `proxyPass` from the product settings into the
// client, empty values included (an empty host means a direct connection). Throws the
// settings' QuilletError when a value is stored with a type other than text.
void ApplyProxySettings(ProductSettings& settings, HttpClient& http);

// The folder part of a native path, ending in "/"; "" when the path has none.
std::string NativeFolderOf(std::string_view path);

// The last component of a native path.
std::string NativeFileNameOf(std::string_view path);

}  // namespace quillet
