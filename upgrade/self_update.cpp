#include "upgrade/self_update.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/file.h"
#include "platform/path_text.h"
#include "upgrade/release_manifest.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

namespace {

// The four fields of a version resource's text, compared field by field (a field may
// reach 65535, past what the product's version key orders).
std::optional<std::array<unsigned, 4>> VersionFields(const std::optional<std::string>& text) {
  if (!text || !IsUpdaterVersionText(*text)) return std::nullopt;
  std::array<unsigned, 4> fields{};
  const char* at = text->data();
  const char* end = text->data() + text->size();
  for (unsigned& field : fields) {
    at = std::from_chars(at, end, field).ptr + 1;  // past the dot
  }
  return fields;
}

}  // namespace

SelfUpdateStep DecideSelfUpdate(const SelfUpdateFacts& facts) {
  if (!facts.keyed || !facts.listed_file) return SelfUpdateStep::kNone;
  const auto running = VersionFields(facts.running_version);
  const auto listed = VersionFields(facts.listed_version);
  if (!running || !listed || *running >= *listed) return SelfUpdateStep::kNone;
  return facts.after_self_update ? SelfUpdateStep::kStillOlder : SelfUpdateStep::kUpgrade;
}

std::string SelfUpdateBackupPath(const std::string& program) { return program + ".old"; }

void UpgradeCommands::ContinueAfterSelfUpdate() { after_self_update_ = true; }

bool UpgradeCommands::ReplaceProgram(const std::string& program, const std::string& backup) {
  FileSystem& files = services_.files;
  const std::string folder = FolderOf(program);
  if (!files.CanCreateFilesIn(folder)) throw FolderNotWritable(folder);
  if (files.FileExists(backup) && !files.RemoveFileAt(backup)) {
    host_.LogRedLine(" Quillet Updater could not be updated: \"" + backup + "\" is in the way");
    return false;
  }
  // A running program may be read, never written: Windows shares it so.
  return UpgradeOneFile(program, FileMode::kRead, [&](const WorkFiles& work) {
    host_.LogLine(" Copying Files");
    // On disk before it takes the program's name: a crash then never leaves a program
    // that was only half written.
    File::Open(work.new_file, FileMode::kReadWrite, "Cannot write").Flush();
    if (services_.self_replacement.ReplaceProgram(work.new_file, backup)) return true;
    host_.AppendLine("Error On New File Rename");
    KeepNewFile(work);
    return false;
  });
}

bool UpgradeCommands::UpdateSelf() {
  const std::optional<std::string> program = services_.self_replacement.ProgramPath();
  // Without a verified release page there is nothing to go by.
  if (!program || !services_.signatures.required() || !manifest_) return false;
  FileSystem& files = services_.files;
  const std::string backup = SelfUpdateBackupPath(*program);
  const bool administrator_run = services_.elevation.IsAdministratorRun();
  // The file the last self-update moved aside, its program long ended; in the chain that
  // made it, it is the program still waiting for this one. The administrator's run
  // touches the folder only once it has checked it, below.
  if (!after_self_update_ && !administrator_run && files.FileExists(backup)) {
    files.RemoveFileAt(backup);
  }

  const SelfUpdateFacts facts{true, after_self_update_,
                              services_.versions.FileVersionString(*program),
                              manifest_->updater_version,
                              manifest_->FindNewFile(FileNameOf(*program)) != nullptr};
  switch (DecideSelfUpdate(facts)) {
    case SelfUpdateStep::kNone:
      return false;
    case SelfUpdateStep::kStillOlder:
      host_.LogRedLine(" Quillet Updater is still older than " + *facts.listed_version +
                       " after updating itself; going on in this version");
      return false;
    case SelfUpdateStep::kUpgrade:
      break;
  }
  host_.LogLine(" Updating Quillet Updater to " + *facts.listed_version);
  const std::string folder = FolderOf(*program);
  const bool product_folder =
      std::find(administrator_folders_.begin(), administrator_folders_.end(), folder) !=
      administrator_folders_.end();
  if (!AdministratorMayUse(folder)) return false;
  const bool replaced = ReplaceProgram(*program, backup);
  // The product steps keep only folders with a product file the release updates: the
  // program's stays among them only when it was one of theirs.
  if (!product_folder) std::erase(administrator_folders_, folder);
  if (!replaced) {
    host_.LogLine(" Quillet Updater could not be updated; going on in this version");
    return false;
  }
  // The administrator's run was handed what the user's run collected and cannot hand it
  // on: it finishes the Install itself, and the new program runs from the next start.
  if (administrator_run) {
    host_.LogLine(" Quillet Updater was updated; the new version runs from its next start");
    return false;
  }
  host_.LogLine(" Quillet Updater was updated; continuing in the new version");
  install_summary_.updater_replaced = true;
  return true;
}

}  // namespace quillet
