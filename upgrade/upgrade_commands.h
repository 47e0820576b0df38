#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_services.h"
#include "platform/quillet_error.h"
#include "upgrade/command_host.h"
#include "upgrade/new_file_head_start.h"
#include "upgrade/release_files.h"
#include "upgrade/release_manifest.h"

namespace quillet {

// The product files upgraded beside every installed copy, in this order.
inline constexpr std::array<std::string_view, 3> kTargetFileNames = {
    "quillet2.exe", "quillet.exe", "tobrinsquilletDONOTUPGRADE.hlp"};

// The new version of a product file is built beside it under this name, then swapped in.
inline constexpr const char* kNewFileName = "tempnewfile.exe";

// Install ends with this before it changes anything when this process may not make files
// in a folder the upgrade writes (a product under "Program Files" run without
// administrator rights).
class FolderNotWritable : public QuilletError {
 public:
  explicit FolderNotWritable(std::string folder)
      : QuilletError("Cannot update the files in \"" + folder +
                     "\": this user may not make files in that folder"),
        folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// What became of the update server's version page in an Install.
enum class VersionPageOutcome {
  kNotAsked,     // Install did not ask for it (no installed version to compare)
  kNotReceived,  // the request failed: no connection, or an error answer
  kReceived,
  kExpired,      // received, signed, but past its expiry
  kUntrusted,    // received but refused otherwise (signature, release lines, replayed)
};

// How the last Install ended, for callers without a screen.
struct InstallSummary {
  bool up_to_date = false;        // the installed version was already the latest
  bool connection_error = false;  // the latest version could not be learnt
  VersionPageOutcome version_page = VersionPageOutcome::kNotAsked;
  std::string latest_version;     // as the page announced it; empty where not asked
  int files_tried = 0;            // product files handed to PatchFile
  int files_upgraded = 0;         // of those, replaced by their new version
  // The updater's program was replaced by the release's: the rest of the run is the new
  // program's, and Install ended there.
  bool updater_replaced = false;
};

// The updater's commands, free of any window: they report through the host and reach
// the system only through the services. Failures that end a command leave it as a
// QuilletError carrying the message the user sees.
class UpgradeCommands {
 public:
  // `update_server` is scheme and host ("http://host"); `work_folder` ends in the
  // separator and is fixed for the program's life.
  UpgradeCommands(CommandHost& host, PlatformServices services, std::string update_server,
                  std::string work_folder);

  // The "Install !" command: version gate, the updater's own program first (where this
  // build replaces itself, see UpdateSelf), wait for the product to close, find the
  // installed copies, check that every folder the upgrade writes can be written (else
  // FolderNotWritable) and upgrade every product file beside each. A new file that a
  // stopped run left beside the registered copy is removed first, whatever follows.
  void btnInstallClick();
  // The latest version the update server announces; "0.0.0.0" when none was found.
  std::string FindRegVersion();
  // Upgrades one existing product file in place, then runs Update Help. Work files are
  // made anew in the work folder; one left there that cannot be removed ends the command
  // before anything is fetched. An upgrade that ends with an error, or whose container
  // is not valid, leaves no work file behind.
  void PatchFile(const std::string& target);
  // The "Update Help" command.
  void btnUpdateHelpClick();
  // This program was started by one that had just replaced itself with it, to go on with
  // the run: it does not replace itself again, and leaves the backup (its predecessor's
  // file, that program still running) alone.
  void ContinueAfterSelfUpdate();

  // The scratch lists of the last Install run.
  const std::vector<std::string>& ListBox1() const { return ListBox1_; }
  const std::vector<std::string>& lbFileNames() const { return lbFileNames_; }
  const std::vector<std::string>& reData() const { return reData_; }
  const std::string& WorkFolder() const { return work_folder_; }
  const InstallSummary& install_summary() const { return install_summary_; }

 private:
  // The work files of one PatchFile. The new file is built beside the target, so that
  // the swap renames it on the same file system and the work folder never holds a whole
  // product file; it waits in the work folder only when it was not swapped in.
  // What PatchFile fetches for the old file: its container; the match patch that
  // follows moved bytes; or the new file whole, for an old file the release has no patch
  // for. The last two come only from a release page this build verified.
  enum class PatchForm { kContainer, kMatch, kWholeFile };
  struct PatchChoice {
    PatchForm form = PatchForm::kContainer;
    // Its name under "updates/" on the server ("C0A1B2C3D.ptc", "whole/quillet.exe.qmp").
    std::string name;
  };
  struct WorkFiles {
    PatchChoice choice;
    // The patch as fetched or taken, in either form.
    std::string patch;
    std::string body;
    std::string new_file;
    std::string kept_new_file;
    // Beside a download that a later run can go on with: what it is receiving.
    std::string unfinished_record;
  };
  // The seams of PatchFile: the patch `work` names into the work folder (a container from
  // the current folder or the server, a match patch from the server), true when it is
  // there to be checked and, where the build requires signatures, is exactly the one the
  // release page lists; the patch checked and applied, true when the new file is
  // verified; the new file swapped in with a numbered backup of the old one.
  // `unfinished`: the download of that patch an earlier run left, to go on with.
  // `head_start` is started once a container is known to come, and the apply builds
  // onto what it has begun.
  bool ObtainContainer(const std::string& target, const WorkFiles& work,
                       const std::optional<ResumeFrom>& unfinished,
                       std::optional<NewFileHeadStart>& head_start);
  // `old_crc` is the target's.
  bool ApplyAndVerify(const std::string& target, std::uint32_t old_crc, const WorkFiles& work,
                      std::optional<NewFileHeadStart>& head_start);
  // The match patch of a verified release in place of the container, where it lists one
  // for `old_crc`; else the container, where it lists that; else the new file whole, where
  // it lists that and the target could be read (`readable`). The container in any other
  // case, and always in a build without a release key: the container's own checks are
  // the ones such a build has. Without `containers` (a target that may only be read) a
  // listed container is passed over for the new file whole.
  PatchChoice ChoosePatch(const std::string& target, std::uint32_t old_crc, bool readable,
                          bool containers);
  void SwapWithBackup(const std::string& target, const WorkFiles& work);
  // The single-file upgrade under PatchFile: the new version of `target` built beside it
  // and verified, then handed to `swap`, which puts it in place (true) or keeps it aside.
  // True when `swap` put it in place; false, after the lines saying why, otherwise.
  // `target_mode` is how the target may be opened: kRead for a running program, which
  // takes no container.
  bool UpgradeOneFile(const std::string& target, FileMode target_mode,
                      const std::function<bool(const WorkFiles&)>& swap);
  // Within Install, once the release page is verified: upgrades the updater's own
  // program when the release carries a newer one (DecideSelfUpdate), keeping the old
  // file under SelfUpdateBackupPath. True when it was replaced and the run is to go on in
  // the new program (never in the administrator's run, which finishes the Install
  // itself). Throws FolderNotWritable when this process may not make files beside the
  // program; in the administrator's run the folder must first pass its check.
  bool UpdateSelf();
  // The program at `program` upgraded to the release's and swapped in, its old file kept
  // at `backup`; true when it was. Throws FolderNotWritable as UpdateSelf.
  bool ReplaceProgram(const std::string& program, const std::string& backup);
  // Moves a new file that was not swapped in from beside the target to the work folder.
  void KeepNewFile(const WorkFiles& work);
  // Moves the container the user put in the current folder into the work folder as a
  // copy of our own (the file itself may be another user's, or change under a second
  // name); nullopt, with the lines saying why, when it cannot be taken.
  std::optional<ReceivedFile> TakeLocalContainer(const std::string& local,
                                                 const std::string& container);
  // The red line for a container refused because of `cause`; the container is removed.
  void RefuseContainer(const std::string& target, const std::string& container,
                       const std::string& cause);

  // The release page `page`, received from `url` and cut into `lines`, checked as the
  // release's manifest: its signature, its release lines, its expiry and that it is not
  // older than one this user already accepted; its sequence is then recorded. nullopt,
  // after a line naming the cause, when it is refused.
  std::optional<ReleaseManifest> AcceptReleasePage(const std::string& url, std::string_view page,
                                                   const std::vector<std::string>& lines);
  // Within an Install, keeps what became of its release page for the summary.
  void NoteVersionPage(VersionPageOutcome why);
  // The verified release page a release file is checked against: the one the running
  // Install read, or else the page fetched and checked now. nullptr, after a line naming
  // the cause, when none can be had.
  const ReleaseManifest* ManifestForRelease();
  std::string VersionPageUrl() const;
  // Throws FolderNotWritable for the first folder that upgrading `product_files` writes
  // and this process may not make files in: each product file's folder (the new file is
  // built beside it), the help file's and the current folder (backups, a container put
  // there).
  void CheckFoldersWritable(const std::vector<std::string>& product_files,
                            const std::string& regpath);
  // In the administrator's run (Elevation::IsAdministratorRun): true when `folder` is
  // one Elevation::WhyNotAdministratorFolder accepts (asked once an Install), else false
  // after a red line saying why. Always true in any other run.
  bool AdministratorMayUse(const std::string& folder);
  void RefuseAdministratorFolder(const std::string& folder, const std::string& why);
  // Then drops from `product_files` the folders where the verified release has an update
  // for none of them, each with its red line: administrator_folders_ keeps the rest.
  void KeepUpdatedFolders(std::vector<std::string>& product_files);
  // Where the user's container for `patch_name` would lie; nullopt in the administrator's
  // run, which takes none.
  std::optional<std::string> LocalContainerPath(const std::string& patch_name);
  // A download's lines when it goes on after ending early, and its pauses, during which
  // the window stays alive.
  DownloadEvents DownloadReports();

  CommandHost& host_;
  PlatformServices services_;
  std::string update_server_;
  std::string work_folder_;
  std::vector<std::string> ListBox1_;
  std::vector<std::string> lbFileNames_;
  std::vector<std::string> reData_;
  InstallSummary install_summary_;
  // The release page verified for the running Install, where the build requires
  // signatures.
  std::optional<ReleaseManifest> manifest_;
  // The product folders the administrator's run checked in its last Install: the only
  // ones it writes, the help file included; and those it refused.
  std::vector<std::string> administrator_folders_;
  std::vector<std::string> refused_folders_;
  bool after_self_update_ = false;
  // Set while btnInstallClick runs, so that an Install started from inside its own
  // event processing returns at once.
  bool install_running_ = false;
};

}  // namespace quillet
