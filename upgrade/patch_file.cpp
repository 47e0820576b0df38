#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "platform/release_signature.h"
#include "upgrade/command_support.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/digest_receive_stream.h"
#include "upgrade/file_receive_stream.h"
#include "upgrade/patch_container.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

namespace {

constexpr int kMaxBackupNumber = 100;
constexpr const char* kNewFileName = "tempnewfile.exe";

// Removes a work file left by an earlier run, so that the new one can be created afresh
// (never written through whatever had the name). A name that cannot be freed ends the
// command: what lies there is not ours to use.
void RemoveStaleWorkFile(FileSystem& files, const std::string& path) {
  if (PathExists(path) && !files.RemoveFileAt(path)) {
    throw QuilletError("Cannot remove the old work file \"" + path +
                       "\": it is in the way of a new one");
  }
}

// When the upgrade ends with an error, removes every work file it may have left, so
// that a failure (a full disk among them) does not leave the work folder filled.
class WorkFilesOnFailure {
 public:
  WorkFilesOnFailure(FileSystem& files, const std::string& container,
                     const std::string& signature, const std::string& body,
                     const std::string& new_file)
      : files_(files), paths_{&container, &signature, &body, &new_file} {}
  ~WorkFilesOnFailure() {
    if (std::uncaught_exceptions() == exceptions_) return;
    for (const std::string* path : paths_) {
      if (PathExists(*path)) files_.RemoveFileAt(*path);
    }
  }
  WorkFilesOnFailure(const WorkFilesOnFailure&) = delete;
  WorkFilesOnFailure& operator=(const WorkFilesOnFailure&) = delete;

 private:
  FileSystem& files_;
  const std::string* paths_[4];
  const int exceptions_ = std::uncaught_exceptions();
};

// The signature file at `path`; nullopt when it cannot be read or is larger than any
// signature.
std::optional<std::string> ReadSignatureFile(const std::string& path) {
  std::optional<File> file = File::TryOpen(path, FileMode::kRead);
  if (!file || file->size() > ReleaseSignatures::kMaxSignatureBytes) return std::nullopt;
  std::string signature(static_cast<std::size_t>(file->size()), '\0');
  try {
    signature.resize(file->Read(signature.data(), signature.size()));
  } catch (const QuilletError&) {
    return std::nullopt;
  }
  return signature;
}

}  // namespace

void UpgradeCommands::PatchFile(const std::string& target) {
  FileSystem& files = services_.files;

  ++install_summary_.files_tried;
  host_.LogLine(" Trying to Qualify " + target);
  host_.LogLine(" Version: " + services_.versions.FileVersionString(target).value_or(""));

  // Every work file below lives in this folder: it must be ours alone, or another user
  // could plant a container or a link there.
  files.EnsurePrivateFolder(work_folder_);

  // An unreadable file counts as checksum 0 and so asks for C00000000.ptc.
  const std::string patch_name = PatchName(FileCrc32(target).crc);
  const WorkFiles work{work_folder_ + patch_name,
                       work_folder_ + patch_name + std::string(ReleaseSignatures::kSuffix),
                       work_folder_ + kPatchBodyName, work_folder_ + kNewFileName};
  {
    WorkFilesOnFailure cleanup(files, work.container, work.signature, work.body, work.new_file);
    // A container already there is not used: it may be a leftover, and only one that
    // this run moves or downloads is known to be what it claims.
    for (const std::string* path : {&work.container, &work.signature, &work.body, &work.new_file}) {
      RemoveStaleWorkFile(files, *path);
    }
    const ContainerSignature proof = ObtainContainer(patch_name, work);
    if (files.FileExists(work.container)) {
      host_.ProcessMessages();
      if (SignatureAccepted(target, work, proof) && ApplyAndVerify(target, work)) {
        SwapWithBackup(target, work);
      }
    }
  }

  host_.RunUpdateHelp();
}

UpgradeCommands::ContainerSignature UpgradeCommands::ObtainContainer(
    const std::string& patch_name, const WorkFiles& work) {
  FileSystem& files = services_.files;
  HttpClient& http = services_.http;
  const bool signed_only = services_.signatures.required();

  const std::string local_container = files.CurrentFolder() + patch_name;
  if (files.FileExists(local_container)) {
    host_.LogLine(" Found patch on hard drive");
    host_.LogLine(files.MoveFileTo(local_container, work.container) ? " Successfully renamed patch"
                                                                    : " Unsuccessful rename");
    // The signature moves with its container, into the folder that is ours alone, and is
    // read there.
    const std::string local_signature = local_container + std::string(ReleaseSignatures::kSuffix);
    if (!signed_only || !files.FileExists(local_signature) ||
        !files.MoveFileTo(local_signature, work.signature)) {
      return {};
    }
    return {ReadSignatureFile(work.signature), std::nullopt};
  }

  host_.LogLine(" Checking Website");
  ApplyProxySettings(services_.settings, http);
  const std::string url = update_server_ + "/updates/" + patch_name;
  HttpResult head = http.Head(url);
  if (!head.ok) host_.LogLine(" Could not find Update ");
  if (head.status != 200) {
    host_.LogLine(" There is a connection error. Please try again later.");
    return {};
  }
  host_.LogLine(" Found website.  Downloading:");
  host_.ProcessMessages();
  FileReceiveStream stream(work.container);
  std::optional<DigestReceiveStream> digesting;
  if (signed_only) digesting.emplace(stream);
  HttpResult get = http.Get(url, digesting ? static_cast<ReceiveStream&>(*digesting) : stream);
  const bool stored = stream.Close();
  // Whatever arrived stays for the container check, which rejects a partial container
  // and removes it.
  host_.LogLine(get.ok && stored ? ReceivedLine(stream.size()) : " Download Error");
  if (!signed_only) return {};
  ContainerSignature proof{FetchSignature(http, url), std::nullopt};
  // The digest stands for the file only when every byte received reached it; otherwise
  // the file itself is read.
  if (get.ok && stored) proof.digest = digesting->Finish();
  return proof;
}

bool UpgradeCommands::SignatureAccepted(const std::string& target, const WorkFiles& work,
                                        const ContainerSignature& proof) {
  const ReleaseSignatures& signatures = services_.signatures;
  if (!signatures.required()) return true;
  // The work folder is ours alone: what was received there is still what is checked.
  if (proof.signature && (proof.digest ? signatures.MatchesDigest(*proof.digest, *proof.signature)
                                       : signatures.MatchesFile(work.container, *proof.signature))) {
    return true;
  }
  host_.LogRedLine(" The update for " + FileNameOf(target) +
                   " was not applied because its signature did not match.");
  // Not a byte of it may be used: the target is left as it is.
  FileSystem& files = services_.files;
  files.RemoveFileAt(work.container);
  if (PathExists(work.signature)) files.RemoveFileAt(work.signature);
  return false;
}

bool UpgradeCommands::ApplyAndVerify(const std::string& target, const WorkFiles& work) {
  FileSystem& files = services_.files;
  const bool valid = CheckPatch(work.container, work_folder_,
                                [this](const std::string& message) { host_.ShowError(message); });
  if (!valid) {
    host_.LogRedLine(" No Registered Update Available for " + FileNameOf(target) +
                     ". You may already have the latest version.  If not, try again later.");
    // Neither the rejected container nor its copy is of any further use.
    files.RemoveFileAt(work.container);
    if (PathExists(work.body)) files.RemoveFileAt(work.body);
    return false;
  }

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
  ApplyDelta(target, work.body, work.new_file, callbacks);
  host_.SetGauge(100);
  host_.RemoveLastLine();
  host_.LogLine(" Processing 100%");

  if (!VerifyPatchedFile(work.new_file, work.container)) {
    host_.LogLine(" Patch Failed CRC check");
    return false;
  }
  host_.LogLine(" Qualifying Process Successful!");
  return true;
}

void UpgradeCommands::SwapWithBackup(const std::string& target, const WorkFiles& work) {
  FileSystem& files = services_.files;
  host_.LogLine(" Copying Files");

  // The backup is a second name for the old content; the target itself never leaves its
  // place, so a crash at any point leaves a working product file.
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
    if (files.ReplaceFileWith(target, work.new_file)) {
      host_.LogLine(" New File Renamed Successfully");
      ++install_summary_.files_upgraded;
    } else {
      // The old content is still at the target path; drop the extra name so the backups
      // reflect what happened.
      host_.AppendLine("Error On New File Rename");
      files.RemoveFileAt(backup);
    }
  } else {
    // Without a backup the old file stays where it is and is not replaced.
    host_.AppendLine(" Error on old file renamed.");
    host_.AppendLine("Error On New File Rename");
  }
  host_.SetStatusCaption("Status: Completed");
}

}  // namespace quillet
