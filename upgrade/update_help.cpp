#include <algorithm>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "upgrade/command_support.h"
#include "upgrade/release_files.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

namespace {

// Its name on the update server, as the release page lists it.
constexpr const char* kReleasePath = "updates/tobrinsquillet.chm";
// The help file arrives under this name beside the old one, which it replaces only once
// it is complete.
constexpr const char* kDownloadSuffix = ".download";

}  // namespace

void UpgradeCommands::btnUpdateHelpClick() {
  if (!host_.Confirm("Do you want to update the help file? (recommended)", Buttons::kOkCancel)) {
    host_.SetStatusCaption("Status: Completed");
    return;
  }
  host_.SetStatusCaption("Status: Starting Help");
  host_.LogLine(" Checking Website for Help File");

  ProductSettings& settings = services_.settings;
  // This command's own read order, not ApplyProxySettings's: with several values stored
  // with a wrong type, the first one read names the error the user sees.
  ProxySettings proxy;
  proxy.port = settings.ReadText("port");
  proxy.host = settings.ReadText("proxy");
  proxy.password = settings.ReadText("proxyPass");
  proxy.user = settings.ReadText("proxyUN");
  const std::string regpath = settings.ReadText("regpath");
  services_.http.SetProxy(proxy);

  const std::string dos_destination = HelpFileDosPath(regpath);

  HttpClient& http = services_.http;
  FileSystem& files = services_.files;
  const std::string url = update_server_ + "/" + kReleasePath;
  HttpResult head = http.Head(url);
  if (!head.ok) host_.LogLine(" Could not find Help file ");
  if (head.status == 200) {
    host_.LogLine(" Found help file.  Downloading:");
    host_.ProcessMessages();

    std::optional<std::string> destination = services_.paths.ToNativePath(dos_destination);
    if (!destination) {
      throw QuilletError("Cannot create file \"" + dos_destination +
                         "\": the folder is not available on this computer");
    }
    // The administrator's run writes only in the product folders it checked.
    if (services_.elevation.IsAdministratorRun() &&
        std::find(administrator_folders_.begin(), administrator_folders_.end(),
                  FolderOf(*destination)) == administrator_folders_.end()) {
      host_.LogRedLine(" The help file was not updated as administrator: " +
                       FolderOf(*destination) + " is not a product folder checked in this run");
      host_.SetStatusCaption("Status: Completed");
      return;
    }
    // Only what the release lists is downloaded, and no more of it than listed.
    const ReleaseFile* listed = nullptr;
    if (services_.signatures.required()) {
      const ReleaseManifest* manifest = ManifestForRelease();
      listed = manifest == nullptr ? nullptr : manifest->Find(kReleasePath);
      if (manifest != nullptr && listed == nullptr) {
        host_.LogLine(" The help file was not updated because it is not listed in the release page");
      }
      if (listed == nullptr) {
        host_.SetStatusCaption("Status: Completed");
        return;
      }
    }
    const std::string partial = *destination + kDownloadSuffix;
    // Created anew: a file or link left at that name goes first, so the download can
    // never be written through a link to somewhere outside the product folder.
    if (PathExists(partial)) files.RemoveFileAt(partial);
    const ReceivedFile received = ReceiveFile(http, url, partial, listed, DownloadReports());
    if (!received.complete) {
      files.RemoveFileAt(partial);
      host_.LogLine(" Download Error");
    } else if (listed != nullptr && !MatchesListing(received, *listed)) {
      files.RemoveFileAt(partial);
      host_.LogLine(ReceivedLine(received.size));
      host_.LogLine(" The help file was not updated because it does not match the release page");
    } else {
      bool placed = files.FileExists(*destination) ? files.ReplaceFileWith(*destination, partial)
                                                   : files.MoveFileTo(partial, *destination);
      if (!placed) {
        files.RemoveFileAt(partial);
        throw QuilletError("Cannot write file \"" + *destination +
                           "\": it could not be replaced with the downloaded help file");
      }
      host_.LogLine(ReceivedLine(received.size));
    }
  } else {
    host_.LogLine(" There is a connection error. Please try again later.");
  }
  host_.SetStatusCaption("Status: Completed");
}

}  // namespace quillet
