// The release page as the commands check it, and the downloads of the files it lists.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/release_signature.h"
#include "upgrade/command_support.h"
#include "upgrade/upgrade_commands.h"
#include "upgrade/version_text.h"

namespace quillet {

namespace {

// True when the page's own signature is a trusted key's, or else one of its signature set
// (a page signed by several keys while the maker moves to a new one). The set is asked for
// only then, so a page signed by a key the build trusts costs no second request.
bool SignedByTrustedKey(HttpClient& http, const ReleaseSignatures& signatures,
                        const std::string& url, std::string_view page, std::string_view signature) {
  if (signatures.MatchesData(page, signature)) return true;
  const std::optional<std::string> set =
      FetchSignature(http, url + std::string(ReleaseSignatures::kSetSuffix),
                     ReleaseSignatures::kMaxSignatureSetBytes);
  return set && signatures.SetMatchesData(page, *set);
}

}  // namespace

std::optional<ReleaseManifest> UpgradeCommands::AcceptReleasePage(
    const std::string& url, std::string_view page, const std::vector<std::string>& lines) {
  const std::optional<std::string> signature =
      FetchSignature(services_.http, url + std::string(ReleaseSignatures::kSuffix),
                     ReleaseSignatures::kMaxSignatureBytes);
  if (!signature) {
    host_.LogLine(" The release page has no signature");
    NoteVersionPage(VersionPageOutcome::kUntrusted);
    return std::nullopt;
  }
  if (!SignedByTrustedKey(services_.http, services_.signatures, url, page, *signature)) {
    host_.LogLine(" The release page's signature does not match");
    NoteVersionPage(VersionPageOutcome::kUntrusted);
    return std::nullopt;
  }
  std::optional<ReleaseManifest> manifest = ParseReleaseManifest(lines);
  if (!manifest) {
    host_.LogLine(" The release page does not list the release's files");
    NoteVersionPage(VersionPageOutcome::kUntrusted);
    return std::nullopt;
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (manifest->expires <= now) {
    host_.LogLine(" The release page expired on " + FormatUtcTime(manifest->expires));
    NoteVersionPage(VersionPageOutcome::kExpired);
    return std::nullopt;
  }
  ReleaseState& state = services_.release_state;
  const std::uint64_t highest = state.HighestSequence();
  if (manifest->sequence < highest) {
    host_.LogLine(" The release page is older than one already seen");
    NoteVersionPage(VersionPageOutcome::kUntrusted);
    return std::nullopt;
  }
  if (manifest->sequence > highest) state.RecordSequence(manifest->sequence);
  return manifest;
}

void UpgradeCommands::NoteVersionPage(VersionPageOutcome why) {
  // Update Help on its own reads the page too: only an Install's is summed up.
  if (install_running_) install_summary_.version_page = why;
}

DownloadEvents UpgradeCommands::DownloadReports() {
  DownloadEvents events;
  events.resuming = [this](std::uint64_t offset) { host_.LogLine(ResumingLine(offset)); };
  // Waits in slices of 20 ms to keep handling messages. Both callbacks hold `this`, so the events
  // must not outlive the command object.
  events.wait = [this](std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
      host_.ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  return events;
}

const ReleaseManifest* UpgradeCommands::ManifestForRelease() {
  if (!install_running_ || !manifest_) {
    manifest_.reset();
    ApplyProxySettings(services_.settings, services_.http);
    const std::string url = VersionPageUrl();
    MemoryReceiveStream body(kMaxVersionPageBytes);
    if (services_.http.Get(url, body).ok) {
      NoteVersionPage(VersionPageOutcome::kReceived);
      manifest_ = AcceptReleasePage(url, body.data(), SplitLines(body.data()));
    } else {
      NoteVersionPage(VersionPageOutcome::kNotReceived);
      host_.LogLine(" The release page could not be read");
    }
  }
  return manifest_ ? &*manifest_ : nullptr;
}

}  // namespace quillet
