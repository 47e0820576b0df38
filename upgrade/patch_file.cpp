#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "upgrade/CRC.h"
#include "upgrade/command_support.h"
#include "upgrade/delta.h"
#include "upgrade/file_receive_stream.h"
#include "upgrade/patch_container.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

namespace {

constexpr int kMaxBackupNumber = 100;
constexpr const char* kNewFileName = "tempnewfile.exe";

// "quillet.exe" -> "quillet": the file name without its last extension.
std::string BaseNameOf(std::string_view path) {
  std::string name = NativeFileNameOf(path);
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ReceivedLine(const std::string& path) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) size = 0;
  return " Received " + std::to_string(size) + " bytes";
}

}  // namespace

void ApplyProxySettings(ProductSettings& settings, HttpClient& http) {
  ProxySettings proxy;
  proxy.host = settings.ReadText("proxy");
  proxy.port = settings.ReadText("port");
  proxy.user = settings.ReadText("proxyUN");
  proxy.password = settings.ReadText("proxyPass");
  http.SetProxy(proxy);
}

std::string NativeFolderOf(std::string_view path) {
  std::string_view::size_type slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string NativeFileNameOf(std::string_view path) {
  std::string_view::size_type slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void UpgradeCommands::PatchFile(const std::string& target) {
  FileSystem& files = services_.files;
  HttpClient& http = services_.http;

  ++install_summary_.files_tried;
  host_.LogLine(" Trying to Qualify " + target);
  host_.LogLine(" Version: " + services_.versions.FileVersionString(target).value_or(""));

  // Every work file below lives in this folder: it must be ours alone, or another user
  // could plant a container or a link there.
  files.EnsurePrivateFolder(work_folder_);

  // An unreadable file counts as checksum 0 and so asks for C00000000.ptc.
  const std::string patch_name = PatchName(FileCrc32(target).crc);
  const std::string container = work_folder_ + patch_name;
  if (files.FileExists(container)) files.RemoveFileAt(container);

  const std::string local_container = files.CurrentFolder() + patch_name;
  if (files.FileExists(local_container)) {
    host_.LogLine(" Found patch on hard drive");
    host_.LogLine(files.MoveFileTo(local_container, container) ? " Successfully renamed patch"
                                                               : " Unsuccessful rename");
  } else {
    host_.LogLine(" Checking Website");
    ApplyProxySettings(services_.settings, http);
    const std::string url = update_server_ + "/updates/" + patch_name;
    HttpResult head = http.Head(url);
    if (!head.ok) host_.LogLine(" Could not find Update ");
    if (head.status == 200) {
      host_.LogLine(" Found website.  Downloading:");
      host_.ProcessMessages();
      FileReceiveStream stream(container);
      HttpResult get = http.Get(url, stream);
      bool stored = stream.Close();
      // Whatever arrived stays for the container check below, which rejects a partial
      // container and removes it.
      host_.LogLine(get.ok && stored ? ReceivedLine(container) : " Download Error");
    } else {
      host_.LogLine(" There is a connection error. Please try again later.");
    }
  }

  if (files.FileExists(container)) {
    host_.ProcessMessages();
    bool valid = CheckPatch(container, work_folder_,
                            [this](const std::string& message) { host_.ShowError(message); });
    if (valid) {
      const std::string new_file = work_folder_ + kNewFileName;
      DeltaCallbacks callbacks;
      callbacks.on_start = [this] {
        host_.LogLine(" Processing 0%");
        host_.SetStatusCaption("Status: Processing");
      };
      callbacks.on_progress = [this](std::int64_t percent) {
        host_.SetGauge(static_cast<int>(std::clamp<std::int64_t>(
            percent, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
        host_.RemoveLastLine();
        host_.LogLine(" Processing " + std::to_string(percent) + "%");
        host_.ProcessMessages();
      };
      ApplyDelta(target, work_folder_ + kPatchBodyName, new_file, callbacks);
      host_.SetGauge(100);
      host_.RemoveLastLine();
      host_.LogLine(" Processing 100%");

      if (VerifyPatchedFile(new_file, container)) {
        host_.LogLine(" Qualifying Process Successful!");
        host_.LogLine(" Copying Files");

        // The backup is a second name for the old content; the target itself never
        // leaves its place, so a crash at any point leaves a working product file.
        const std::string backup_stem = files.CurrentFolder() + BaseNameOf(target) + ".old";
        std::string backup;
        for (int n = 1; n <= kMaxBackupNumber; ++n) {
          std::string candidate = backup_stem + std::to_string(n);
          if (!files.FileExists(candidate)) {
            backup = std::move(candidate);
            break;
          }
        }
        const bool backed_up = !backup.empty() && files.BackUpFileTo(target, backup);
        if (backed_up) {
          host_.LogLine(" Old file properly renamed.");
          if (files.ReplaceFileWith(target, new_file)) {
            host_.LogLine(" New File Renamed Successfully");
            ++install_summary_.files_upgraded;
          } else {
            // The old content is still at the target path; drop the extra name so the
            // backups reflect what happened.
            host_.AppendLine("Error On New File Rename");
            files.RemoveFileAt(backup);
          }
        } else {
          // Without a backup the old file stays where it is and is not replaced.
          host_.AppendLine(" Error on old file renamed.");
          host_.AppendLine("Error On New File Rename");
        }
        host_.SetStatusCaption("Status: Completed");
      } else {
        host_.LogLine(" Patch Failed CRC check");
      }
    } else {
      host_.LogRedLine(" No Registered Update Available for " + NativeFileNameOf(target) +
                       ". You may already have the latest version.  If not, try again later.");
      files.RemoveFileAt(container);
    }
  }

  host_.RunUpdateHelp();
}

}  // namespace quillet
