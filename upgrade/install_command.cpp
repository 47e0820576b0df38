#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "upgrade/crc32.h"
#include "upgrade/patch_container.h"
#include "upgrade/command_support.h"
#include "upgrade/upgrade_commands.h"
#include "upgrade/version_text.h"

namespace quillet {

namespace {

constexpr const char* kProductWindowTitle = "Tobrin's Quillet";

// Restores a state however the scope is left, failures included.
template <typename Restore>
class ScopeGuard {
 public:
  explicit ScopeGuard(Restore restore) : restore_(std::move(restore)) {}
  ~ScopeGuard() { restore_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  Restore restore_;
};

// Returns only when no product window is left; the user closes it and confirms.
void WaitForProductClosed(CommandHost& host, Desktop& desktop) {
  while (desktop.IsWindowPresent(kProductWindowTitle)) {
    host.ProcessMessages();
    host.Inform("Tobrin's Quillet is running.  Please close it then click OK");
    host.ProcessMessages();
  }
}

// "quillet2.exe" -> "quillet2.lnk".
std::string ShortcutNameFor(std::string_view file_name) { return BaseNameOf(file_name) + ".lnk"; }

// Keeps the first occurrence of every path, in its place.
void RemoveDuplicates(std::vector<std::string>& paths) {
  for (std::size_t i = paths.size(); i-- > 1;) {
    if (std::find(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i), paths[i]) !=
        paths.begin() + static_cast<std::ptrdiff_t>(i)) {
      paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace

UpgradeCommands::UpgradeCommands(CommandHost& host, PlatformServices services,
                                 std::string update_server, std::string work_folder)
    : host_(host),
      services_(services),
      update_server_(std::move(update_server)),
      work_folder_(std::move(work_folder)) {}

std::string UpgradeCommands::VersionPageUrl() const {
  return update_server_ + "/KolvNewsUpdates/regupgradecheck.html";
}

std::string UpgradeCommands::FindRegVersion() {
  host_.LogLine(" Trying to Find latest Registered version");
  host_.LogLine(" Checking Website");
  ApplyProxySettings(services_.settings, services_.http);
  const std::string url = VersionPageUrl();
  reData_.clear();

  std::vector<std::string> lines;
  {
    MemoryReceiveStream body(kMaxVersionPageBytes);
    HttpResult result = services_.http.Get(url, body);
    NoteVersionPage(result.ok ? VersionPageOutcome::kReceived : VersionPageOutcome::kNotReceived);
    if (result.ok) {
      host_.LogLine(ReceivedLine(body.data().size()));
      lines = SplitLines(body.data(), [this] { host_.ProcessMessages(); });
      if (services_.signatures.required()) {
        // A refused page reads as no page at all: the connection-error report follows.
        manifest_ = AcceptReleasePage(url, body.data(), lines);
        if (!manifest_) lines.clear();
      }
    } else {
      host_.LogLine(" Download Error");
    }
  }
  reData_ = lines;
  return ScanLatestVersion(lines);
}

void UpgradeCommands::CheckFoldersWritable(const std::vector<std::string>& product_files,
                                           const std::string& regpath) {
  FileSystem& files = services_.files;
  std::vector<std::string> folders;
  for (const std::string& product_file : product_files) folders.push_back(FolderOf(product_file));
  // Nothing will be upgraded: nothing will be written.
  if (folders.empty()) return;
  if (std::optional<std::string> help = services_.paths.ToNativePath(HelpFileDosPath(regpath))) {
    const std::string folder = FolderOf(*help);
    folders.push_back(folder.empty() ? files.CurrentFolder() : folder);
  }
  // The administrator's run puts its backups beside the product files, not in the
  // current folder, which is the user's.
  if (!services_.elevation.IsAdministratorRun()) folders.push_back(files.CurrentFolder());
  RemoveDuplicates(folders);
  for (const std::string& folder : folders) {
    if (!files.CanCreateFilesIn(folder)) throw FolderNotWritable(folder);
  }
}

bool UpgradeCommands::AdministratorMayUse(const std::string& folder) {
  if (!services_.elevation.IsAdministratorRun()) return true;
  if (std::find(administrator_folders_.begin(), administrator_folders_.end(), folder) !=
      administrator_folders_.end()) {
    return true;
  }
  if (std::find(refused_folders_.begin(), refused_folders_.end(), folder) !=
      refused_folders_.end()) {
    return false;
  }
  const std::string why = services_.elevation.WhyNotAdministratorFolder(folder);
  if (why.empty()) {
    administrator_folders_.push_back(folder);
    return true;
  }
  RefuseAdministratorFolder(folder, why);
  return false;
}

void UpgradeCommands::RefuseAdministratorFolder(const std::string& folder,
                                                const std::string& why) {
  std::erase(administrator_folders_, folder);
  refused_folders_.push_back(folder);
  host_.LogRedLine(" The files in " + folder + " are not updated as administrator: " + why);
}

void UpgradeCommands::KeepUpdatedFolders(std::vector<std::string>& product_files) {
  const ReleaseManifest* manifest = ManifestForRelease();
  const std::vector<std::string> checked = administrator_folders_;
  for (const std::string& folder : checked) {
    // Only a folder the release has an update for: anything else is no product folder
    // of this release, whatever its files are called.
    const bool updated = manifest != nullptr &&
        std::any_of(product_files.begin(), product_files.end(), [&](const std::string& file) {
          return FolderOf(file) == folder &&
                 manifest->Find("updates/" + PatchName(FileCrc32(file).crc)) != nullptr;
        });
    if (!updated) {
      RefuseAdministratorFolder(folder, manifest == nullptr
                                            ? "the release could not be checked"
                                            : "the release has no update for the files in it");
    }
  }
  std::erase_if(product_files, [this](const std::string& file) {
    return std::find(administrator_folders_.begin(), administrator_folders_.end(),
                     FolderOf(file)) == administrator_folders_.end();
  });
}

void UpgradeCommands::btnInstallClick() {
  if (install_running_) return;
  install_running_ = true;
  ScopeGuard running([this] { install_running_ = false; });
  install_summary_ = {};
  manifest_.reset();

  FileSystem& files = services_.files;
  PathMapper& paths = services_.paths;

  host_.SetStatusCaption("Status: Starting");
  std::string installed_version = kNoVersion;
  std::string latest_version = kNoVersion;

  const std::string regpath = services_.settings.ReadText("regpath");

  host_.SetInstallEnabled(false);
  ScopeGuard enable_again([this] { host_.SetInstallEnabled(true); });

  administrator_folders_.clear();
  refused_folders_.clear();
  // The administrator's run reads nothing in a folder it has not checked, the version
  // included: a network path, for one, is never opened.
  std::optional<std::string> native_regpath =
      regpath.empty() ? std::nullopt : paths.ToNativePath(regpath);
  if (native_regpath && !AdministratorMayUse(FolderOf(*native_regpath))) native_regpath.reset();
  // A run stopped while it built a new file left it beside the product; it goes now,
  // also when this run ends before any upgrade. One that cannot go is in the way only of
  // an upgrade, which then says so.
  if (native_regpath) {
    const std::string folder = FolderOf(*native_regpath);
    const std::string leftover = (folder.empty() ? files.CurrentFolder() : folder) + kNewFileName;
    if (files.FileExists(leftover)) files.RemoveFileAt(leftover);
  }

  if (!regpath.empty()) {
    if (native_regpath) {
      if (std::optional<std::string> version = services_.versions.FileVersionString(*native_regpath)) {
        installed_version = *version;
      }
    }
    host_.LogLine(" Installed registered version is: " + installed_version);
    latest_version = FindRegVersion();
    install_summary_.latest_version = latest_version;
    host_.LogLine(" Latest registered version is: " + latest_version);
    // The updater before the product: what follows is then the new program's to do.
    if (UpdateSelf()) return;

    // Both keys are computed first: an invalid number in either ends the command.
    const std::int64_t latest_key = VersionKey(latest_version);
    const std::int64_t installed_key = VersionKey(installed_version);
    if (latest_key <= installed_key) {
      install_summary_.up_to_date = latest_version != kNoVersion;
      install_summary_.connection_error = latest_version == kNoVersion;
      if (latest_version == kNoVersion) {
        host_.LogLine(" There was a connection error. Please check your connection and try again.");
        host_.SetStatusCaption(
            "Status: There was a connection error. Please check your connection and try again.");
      } else {
        host_.LogLine(" You have the latest version.  No need to upgrade");
        host_.SetStatusCaption("Status: You have the latest version.  No need to upgrade");
      }
      return;
    }
  }

  WaitForProductClosed(host_, services_.desktop);

  // A path that cannot designate a file here (unmapped drive, network share) is no
  // candidate: nothing beside it could be upgraded.
  std::vector<std::string> candidates;
  if (native_regpath) candidates.push_back(*native_regpath);

  std::vector<std::string> shortcuts;
  {
    host_.SetBusyCursor(true);
    ScopeGuard normal_cursor([this] { host_.SetBusyCursor(false); });
    const std::string start_menu = paths.CommonStartMenuFolder();
    const std::function<void()> pump = [this] { host_.ProcessMessages(); };
    for (std::string_view file_name : kTargetFileNames) {
      services_.shortcuts.FindShortcuts(start_menu, ShortcutNameFor(file_name), shortcuts, pump);
    }
  }
  ListBox1_ = shortcuts;

  for (const std::string& shortcut : shortcuts) {
    if (std::optional<std::string> target = services_.shortcuts.ResolveShortcut(shortcut)) {
      if (std::optional<std::string> native = paths.ToNativePath(*target)) {
        candidates.push_back(std::move(*native));
      }
    }
  }
  RemoveDuplicates(candidates);

  if (candidates.empty() &&
      host_.Confirm(
          "Could not find Qualifying Quillet automatically.  Do you want to search for it "
          "yourself?",
          Buttons::kOkCancel)) {
    host_.Inform(
        "Look for the file \"quillet.exe\".  It is normally in \"C:\\Program "
        "Files\\Marnhold\\Tobrin's Quillet\", so try looking there first. Or just search for "
        "it on your hard drive using the Find (or Search) feature on the Start button.");
    std::optional<std::string> picked = host_.BrowseForProduct();
    if (picked && files.FileExists(*picked)) {
      // Local containers are then looked for, and backups put, beside the picked file.
      const std::string folder = FolderOf(*picked);
      if (!folder.empty()) files.SetCurrentFolder(folder);
      candidates.push_back(*picked);
    }
  }
  lbFileNames_ = candidates;

  host_.LogLine(" Found " + std::to_string(candidates.size()) +
                " directories with the potentially qualifying products");
  // The product files beside every candidate, in the order they are upgraded.
  std::vector<std::string> product_files;
  for (const std::string& candidate : candidates) {
    std::string folder = FolderOf(candidate);
    if (folder.empty()) folder = files.CurrentFolder();
    if (!AdministratorMayUse(folder)) continue;
    for (std::string_view file_name : kTargetFileNames) {
      std::string product_file = folder + std::string(file_name);
      if (files.FileExists(product_file)) product_files.push_back(std::move(product_file));
    }
  }
  if (services_.elevation.IsAdministratorRun()) KeepUpdatedFolders(product_files);
  CheckFoldersWritable(product_files, regpath);
  for (const std::string& product_file : product_files) PatchFile(product_file);
}

}  // namespace quillet
