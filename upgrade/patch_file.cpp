#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"
#include "upgrade/command_support.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/match_patch.h"
#include "upgrade/match_patch_file.h"
#include "upgrade/patch_container.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

namespace {

constexpr int kMaxBackupNumber = 100;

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
  WorkFilesOnFailure(FileSystem& files, const std::string& container, const std::string& body,
                     const std::string& new_file, const std::string& unfinished_record)
      : files_(files), paths_{&container, &body, &new_file, &unfinished_record} {}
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

// Sends a file on its way to disk from a helper thread, pass after pass, while this thread
// writes it and reads it back: the disk writes meanwhile, and the flush before the swap
// finds little left to write.
class BackgroundWriteBack {
 public:
  BackgroundWriteBack() = default;
  // Stops after the pass under way, if any.
  ~BackgroundWriteBack() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
  }
  BackgroundWriteBack(const BackgroundWriteBack&) = delete;
  BackgroundWriteBack& operator=(const BackgroundWriteBack&) = delete;

  // Starts on the file at `path`, once. A hint: where the file cannot be opened or no
  // thread can be had, nothing happens and the flush does all the writing.
  void Start(const std::string& path) {
    if (file_) return;
    file_ = File::TryOpen(path, FileMode::kRead);
    if (!file_) return;
    try {
      helper_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      file_.reset();
    }
  }

 private:
  // A pass every so often: what was written since the last one is sent on.
  static constexpr std::chrono::milliseconds kPause{50};

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      // A system without write-back: the flush before the swap does all the writing.
      if (!file_->StartWriteBack()) return;
      lock.lock();
      changed_.wait_for(lock, kPause, [this] { return stopping_; });
    }
  }

  std::optional<File> file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace

std::optional<std::string> UpgradeCommands::LocalContainerPath(const std::string& patch_name) {
  // A container there may be anything the user's programs put down.
  if (services_.elevation.IsAdministratorRun()) return std::nullopt;
  return services_.files.CurrentFolder() + patch_name;
}

void UpgradeCommands::PatchFile(const std::string& target) {
  ++install_summary_.files_tried;
  host_.LogLine(" Trying to Qualify " + target);
  host_.LogLine(" Version: " + services_.versions.FileVersionString(target).value_or(""));
  UpgradeOneFile(target, FileMode::kReadWrite, [&](const WorkFiles& work) {
    SwapWithBackup(target, work);
    return true;
  });
  host_.RunUpdateHelp();
}

bool UpgradeCommands::UpgradeOneFile(const std::string& target, FileMode target_mode,
                                     const std::function<bool(const WorkFiles&)>& swap) {
  FileSystem& files = services_.files;

  // Every work file below lives in this folder: it must be ours alone, or another user
  // could plant a container or a link there.
  files.EnsurePrivateFolder(work_folder_);

  // An unreadable file counts as checksum 0 and so asks for C00000000.ptc.
  const FileChecksum old_checksum = FileCrc32(target, target_mode);
  const std::string patch_name = PatchName(old_checksum.crc);
  // A container is applied to a target opened for writing too: never to one that may
  // only be read.
  const bool containers = target_mode == FileMode::kReadWrite;
  // A container the user put beside the product keeps its precedence over any download.
  const std::optional<std::string> local =
      containers ? LocalContainerPath(patch_name) : std::nullopt;
  const bool local_found = local && files.FileExists(*local);
  PatchChoice choice =
      local_found ? PatchChoice{PatchForm::kContainer, patch_name}
                  : ChoosePatch(target, old_checksum.crc, old_checksum.ok, containers);
  if (!containers && choice.form == PatchForm::kContainer) {
    host_.LogRedLine(" The update for " + FileNameOf(target) +
                     " was not applied because the release has no match patch or whole file "
                     "for it.");
    return false;
  }
  // Either form of patch is kept under its old file's name in the work folder.
  const std::string stored_name =
      choice.form == PatchForm::kContainer ? patch_name : MatchPatchName(old_checksum.crc);
  const std::string other_form = work_folder_ + (choice.form == PatchForm::kContainer
                                                     ? MatchPatchName(old_checksum.crc)
                                                     : patch_name);
  const WorkFiles work{std::move(choice), work_folder_ + stored_name,
                       work_folder_ + kPatchBodyName, FolderOf(target) + kNewFileName,
                       work_folder_ + kNewFileName,
                       work_folder_ + stored_name + kUnfinishedSuffix};
  {
    WorkFilesOnFailure cleanup(files, work.patch, work.body, work.new_file,
                               work.unfinished_record);
    // The download an earlier run left unfinished goes on, unless the user has put a
    // container beside the product meanwhile. Any other patch already there is not
    // used: it may be a leftover, and only one that this run moves or downloads (or
    // completes) is known to be what it claims; the checks run on the whole file.
    std::optional<ResumeFrom> unfinished;
    if (!local_found) {
      unfinished =
          UnfinishedDownload(work.patch, update_server_ + "/updates/" + work.choice.name);
    }
    // The other form's download, left by a run that chose it, is of no further use.
    for (const std::string& path : {other_form, other_form + kUnfinishedSuffix}) {
      RemoveStaleWorkFile(files, path);
    }
    for (const std::string* path : {&work.patch, &work.body, &work.new_file,
                                    &work.kept_new_file, &work.unfinished_record}) {
      const bool kept = unfinished && (path == &work.patch || path == &work.unfinished_record);
      if (!kept) RemoveStaleWorkFile(files, *path);
    }
    std::optional<NewFileHeadStart> head_start;
    if (ObtainContainer(target, work, unfinished, head_start)) {
      host_.ProcessMessages();
      if (ApplyAndVerify(target, old_checksum.crc, work, head_start)) return swap(work);
    }
  }
  return false;
}

UpgradeCommands::PatchChoice UpgradeCommands::ChoosePatch(const std::string& target,
                                                          std::uint32_t old_crc, bool readable,
                                                          bool containers) {
  const PatchChoice container{PatchForm::kContainer, PatchName(old_crc)};
  if (!services_.signatures.required()) return container;
  const ReleaseManifest* manifest = ManifestForRelease();
  if (manifest == nullptr) return container;
  const std::string match = MatchPatchName(old_crc);
  if (manifest->Find("updates/" + match) != nullptr) return {PatchForm::kMatch, match};
  // The new file whole only for an old file that has no patch at all: never for one the
  // release names (a file too large to match), nor for one that could not be read.
  if ((containers && manifest->Find("updates/" + container.name) != nullptr) || !readable) {
    return container;
  }
  const std::optional<std::string> whole = WholeFilePatchName(FileNameOf(target));
  if (whole && manifest->Find("updates/" + *whole) != nullptr) {
    return {PatchForm::kWholeFile, *whole};
  }
  return container;
}

bool UpgradeCommands::ObtainContainer(const std::string& target, const WorkFiles& work,
                                      const std::optional<ResumeFrom>& unfinished,
                                      std::optional<NewFileHeadStart>& head_start) {
  FileSystem& files = services_.files;
  HttpClient& http = services_.http;
  const bool checked = services_.signatures.required();
  const std::string& patch_name = work.choice.name;
  const std::string release_path = "updates/" + patch_name;
  // Only a container is taken from beside the product, and only a container gets the
  // head start, which copies the old bytes it shows unchanged: a match patch has no such
  // runs.
  const bool container = work.choice.form == PatchForm::kContainer;

  std::optional<ReceivedFile> received;
  const std::optional<std::string> local_container =
      container ? LocalContainerPath(patch_name) : std::nullopt;
  if (local_container && files.FileExists(*local_container)) {
    host_.LogLine(" Found patch on hard drive");
    // Without a release page to check it against, the user's container stays where it is.
    if (checked && ManifestForRelease() == nullptr) return false;
    head_start.emplace(target, work.patch, work.new_file);
    received = TakeLocalContainer(*local_container, work.patch);
    if (!received) return false;
  } else {
    if (work.choice.form == PatchForm::kWholeFile) {
      host_.LogLine(" No patch for this version: downloading the whole file");
    }
    host_.LogLine(" Checking Website");
    ApplyProxySettings(services_.settings, http);
    const std::string url = update_server_ + "/" + release_path;
    HttpResult head = http.Head(url);
    if (!head.ok) host_.LogLine(" Could not find Update ");
    if (head.status != 200) {
      host_.LogLine(" There is a connection error. Please try again later.");
      if (unfinished) {
        // The document it was part of is gone.
        RemoveFile(work.patch);
        RemoveFile(work.unfinished_record);
      }
      return false;
    }
    host_.LogLine(" Found website.  Downloading:");
    host_.ProcessMessages();
    // Only what the release lists is downloaded, and no more of it than listed.
    const ReleaseFile* listed = nullptr;
    if (checked) {
      const ReleaseManifest* manifest = ManifestForRelease();
      if (manifest == nullptr) return false;
      listed = manifest->Find(release_path);
      if (listed == nullptr) {
        host_.LogRedLine(" The update for " + FileNameOf(target) + " was not applied because " +
                         patch_name + " is not listed in the release page.");
        return false;
      }
    }
    // A document sent as it is, under a validator, can go on in a later run too; a
    // compressed body cannot be taken up again at a byte of its own.
    if (!unfinished && !head.encoded && !head.validator.empty()) {
      RecordUnfinishedDownload(work.patch, url, head.validator);
    }
    if (container) head_start.emplace(target, work.patch, work.new_file);
    received = ReceiveFile(http, url, work.patch, listed, DownloadReports(), unfinished);
    const bool can_go_on = PathExists(work.unfinished_record) && received->size > 0;
    if (received->complete || !can_go_on) RemoveFile(work.unfinished_record);
    if (!received->complete) {
      host_.LogLine(" Download Error");
      // Kept, with its record, for the next run to go on from.
      if (can_go_on) return false;
      if (checked) {
        files.RemoveFileAt(work.patch);
        return false;
      }
      // Whatever arrived stays for the container check, which rejects a partial
      // container and removes it.
      return files.FileExists(work.patch);
    }
    host_.LogLine(ReceivedLine(received->size));
  }
  if (!checked) return true;

  // The copy in the work folder, ours alone, is what was measured and what is applied.
  const ReleaseManifest* manifest = ManifestForRelease();
  const ReleaseFile* listed = manifest == nullptr ? nullptr : manifest->Find(release_path);
  if (listed == nullptr) {
    RefuseContainer(target, work.patch, patch_name + " is not listed in the release page");
    return false;
  }
  if (!MatchesListing(*received, *listed)) {
    RefuseContainer(target, work.patch, patch_name + " does not match the release page");
    return false;
  }
  return true;
}

std::optional<ReceivedFile> UpgradeCommands::TakeLocalContainer(const std::string& local,
                                                                const std::string& container) {
  FileSystem& files = services_.files;
  // Opened once, and only when it is the user's own file with no other name: what is
  // copied is then what the user put there, and nothing can change it under us.
  std::optional<File> source;
  try {
    source = File::Open(local, FileMode::kReadOwnedSoleName, "Cannot use");
  } catch (const QuilletError& error) {
    host_.LogLine(" Unsuccessful rename");
    host_.LogLine(" " + std::string(error.what()));
    return std::nullopt;
  }
  std::optional<ReceivedFile> taken =
      CopyToNewFile(*source, container, services_.signatures.required());
  source.reset();
  // Moved, as a container put there is used once: the next run finds none.
  if (!files.RemoveFileAt(local)) {
    RemoveFile(container);
    host_.LogLine(" Unsuccessful rename");
    return std::nullopt;
  }
  host_.LogLine(" Successfully renamed patch");
  return taken;
}

void UpgradeCommands::RefuseContainer(const std::string& target, const std::string& container,
                                      const std::string& cause) {
  host_.LogRedLine(" The update for " + FileNameOf(target) + " was not applied because " + cause +
                   ".");
  // Not a byte of it may be used: the target is left as it is.
  services_.files.RemoveFileAt(container);
}

bool UpgradeCommands::ApplyAndVerify(const std::string& target, std::uint32_t old_crc,
                                     const WorkFiles& work,
                                     std::optional<NewFileHeadStart>& head_start) {
  FileSystem& files = services_.files;
  const bool container = work.choice.form == PatchForm::kContainer;
  const auto refuse = [&] {
    host_.LogRedLine(" No Registered Update Available for " + FileNameOf(target) +
                     ". You may already have the latest version.  If not, try again later.");
    // Neither the rejected patch nor its copy, nor anything begun from it, is of any
    // further use.
    head_start.reset();
    files.RemoveFileAt(work.patch);
    if (PathExists(work.body)) files.RemoveFileAt(work.body);
    return false;
  };
  const auto show_error = [this](const std::string& message) { host_.ShowError(message); };
  if (container && !CheckPatch(work.patch, work_folder_, show_error)) return refuse();

  bool verified;
  {
    // Until the new file is read back: the write-back holds it open meanwhile.
    BackgroundWriteBack write_back;
    DeltaCallbacks callbacks;
    callbacks.on_start = [this, &write_back, &work] {
      write_back.Start(work.new_file);
      host_.LogLine(" Processing 0%");
      host_.SetStatusCaption("Status: Processing");
    };
    // Reported for every block, mostly with the percentage before: its text is made
    // once per percentage.
    std::int64_t line_percent = -1;
    std::string progress_line;
    callbacks.on_progress = [this, &line_percent, &progress_line](std::int64_t percent) {
      host_.SetGauge(static_cast<int>(std::clamp<std::int64_t>(
          percent, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
      if (percent != line_percent) {
        line_percent = percent;
        progress_line = " Processing " + std::to_string(percent) + "%";
      }
      host_.RemoveLastLine();
      host_.LogLine(progress_line);
      host_.ProcessMessages();
    };
    // The new file's checksum as the patch gives it, for the new file read back.
    std::uint32_t new_crc = 0;
    if (container) {
      std::optional<BegunNewFile> begun = head_start ? head_start->Take() : std::nullopt;
      if (begun) {
        ApplyDelta(target, work.body, std::move(*begun), callbacks);
      } else {
        ApplyDelta(target, work.body, work.new_file, callbacks);
      }
      new_crc = ReadPatchTrailer(work.patch).NewFileCrc;
    } else {
      // Every check but the new file's checksum runs before the first byte is written,
      // and the Processing lines start with it, so that a patch refused shows none, as a
      // container refused does.
      bool started = false;
      const auto start_once = [&] {
        if (!started) callbacks.on_start();
        started = true;
      };
      const bool whole = work.choice.form == PatchForm::kWholeFile;
      std::optional<MatchPatchHeader> header;
      try {
        header = ApplyMatchPatchFile(
            whole ? std::nullopt : std::optional<std::string>(target), whole ? 0 : old_crc,
            work.patch, work.new_file, [&](std::int64_t percent) {
              start_once();
              callbacks.on_progress(percent);
            });
      } catch (const QuilletError& error) {
        // The new file is gone again, and nothing of the patch is used.
        show_error(error.what());
      }
      if (!header) return refuse();
      start_once();  // a new file of no bytes
      new_crc = header->new_crc;
    }
    host_.SetGauge(100);
    host_.RemoveLastLine();
    host_.LogLine(" Processing 100%");
    // What was written is read back once. The patch's own checksum says it was applied
    // as its maker meant it; where the signed page lists the new file under this name,
    // its size and SHA-256 say which file this release makes, and that also vouches for
    // the checksum. A page that lists no new file of this name (published before such
    // lines existed), or a build without a key, leaves the checksum to decide. An
    // unreadable new file is never the one promised, even when the promised checksum
    // happens to be 0.
    const bool keyed = services_.signatures.required();
    const ReleaseManifest* manifest = keyed ? ManifestForRelease() : nullptr;
    const ReleaseFile* listed =
        manifest == nullptr ? nullptr : manifest->FindNewFile(FileNameOf(target));
    if (keyed && manifest == nullptr) {
      verified = false;
    } else if (listed != nullptr) {
      verified = FileMatchesListing(work.new_file, *listed);
    } else {
      const FileChecksum written = FileCrc32(work.new_file);
      verified = written.ok && written.crc == new_crc;
    }
  }
  if (!verified) {
    host_.LogLine(" Patch Failed CRC check");
    KeepNewFile(work);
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
  // The administrator's run writes nothing in the current folder, which is the user's.
  const std::string backup_folder =
      services_.elevation.IsAdministratorRun() ? FolderOf(target) : files.CurrentFolder();
  const std::string backup_stem = backup_folder + BaseNameOf(target) + ".old";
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
      KeepNewFile(work);
    }
  } else {
    // Without a backup the old file stays where it is and is not replaced.
    host_.AppendLine(" Error on old file renamed.");
    host_.AppendLine("Error On New File Rename");
    KeepNewFile(work);
  }
  host_.SetStatusCaption("Status: Completed");
}

void UpgradeCommands::KeepNewFile(const WorkFiles& work) {
  FileSystem& files = services_.files;
  // Never left among the product's files: where it cannot wait, it goes.
  if (!files.MoveFileTo(work.new_file, work.kept_new_file)) files.RemoveFileAt(work.new_file);
}

}  // namespace quillet
