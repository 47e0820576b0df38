#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/quillet_error.h"
#include "upgrade/command_support.h"
#include "upgrade/file_receive_stream.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

namespace {

constexpr const char* kHelpFileName = "tobrinsquillet.chm";
// The help file arrives under this name beside the old one, which it replaces only once
// it is complete.
constexpr const char* kDownloadSuffix = ".download";

// The folder part of a DOS path as the product stores it, with its final separator.
std::string DosFolderOf(const std::string& path) {
  std::string::size_type end = path.find_last_of("\\/:");
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

}  // namespace

void UpgradeCommands::btnUpdateHelpClick() {
  if (!host_.Confirm("Do you want to update the help file? (recommended)", Buttons::kOkCancel)) {
    host_.SetStatusCaption("Status: Completed");
    return;
  }
  host_.SetStatusCaption("Status: Starting Help");
  host_.LogLine(" Checking Website for Help File");

  ProductSettings& settings = services_.settings;
  ProxySettings proxy;
  proxy.port = settings.ReadText("port");
  proxy.host = settings.ReadText("proxy");
  proxy.password = settings.ReadText("proxyPass");
  proxy.user = settings.ReadText("proxyUN");
  const std::string regpath = settings.ReadText("regpath");
  services_.http.SetProxy(proxy);

  // Beside the installed executable; a bare or empty `regpath` means the current folder.
  const std::string dos_destination = DosFolderOf(regpath) + kHelpFileName;

  HttpClient& http = services_.http;
  FileSystem& files = services_.files;
  const std::string url = update_server_ + "/updates/" + kHelpFileName;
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
    const std::string partial = *destination + kDownloadSuffix;
    bool received = false;
    {
      FileReceiveStream stream(partial);
      HttpResult get = http.Get(url, stream);
      received = stream.Close() && get.ok;
    }
    if (!received) {
      files.RemoveFileAt(partial);
      host_.LogLine(" Download Error");
    } else {
      bool placed = files.FileExists(*destination) ? files.ReplaceFileWith(*destination, partial)
                                                   : files.MoveFileTo(partial, *destination);
      if (!placed) {
        files.RemoveFileAt(partial);
        throw QuilletError("Cannot write file \"" + *destination +
                           "\": it could not be replaced with the downloaded help file");
      }
      std::error_code error;
      std::uintmax_t size = std::filesystem::file_size(*destination, error);
      host_.LogLine(" Received " + std::to_string(error ? 0 : size) + " bytes");
    }
  } else {
    host_.LogLine(" There is a connection error. Please try again later.");
  }
  host_.SetStatusCaption("Status: Completed");
}

}  // namespace quillet
