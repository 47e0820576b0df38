// Feeds arbitrary bytes to the reading of a release page's manifest, as the updater reads
// a page whose signature matched: a manifest read must write back to lines that read as
// the same manifest, and every file it lists must be found under its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<quillet::ReleaseManifest> manifest =
      quillet::ParseReleaseManifest(quillet::SplitLines(body));
  if (!manifest) return 0;
  if (manifest->files.empty()) std::abort();
  for (const auto& [path, file] : manifest->files) {
    if (path.empty() || manifest->Find(path) != &file) std::abort();
  }
  for (const auto& [name, file] : manifest->new_files) {
    if (!quillet::IsListableNewFileName(name) || manifest->FindNewFile(name) != &file) {
      std::abort();
    }
  }
  const std::vector<std::string> lines = quillet::ReleaseManifestLines(*manifest);
  for (const std::string& line : lines) {
    if (!quillet::IsReleaseManifestLine(line) || line.find("regupgradeversion") != std::string::npos) {
      std::abort();
    }
  }
  const std::optional<quillet::ReleaseManifest> again = quillet::ParseReleaseManifest(lines);
  if (!again || again->sequence != manifest->sequence || again->expires != manifest->expires ||
      again->files != manifest->files || again->new_files != manifest->new_files) {
    std::abort();
  }
  return 0;
}
