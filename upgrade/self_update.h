#pragma once

// The Windows updater keeps itself current: a release may carry the updater's own program,
// and an older program upgrades itself to it before the product, through the same checks
// as any product file, so that a mended fault or a new release key applies at once. Only
// a build that checks releases with its key ever replaces itself.

#include <optional>
#include <string>

namespace quillet {

// The updater's program, as a release carries it.
inline constexpr const char* kUpdaterFileName = "quillet-updater.exe";

// What an Install does about the updater's own program.
enum class SelfUpdateStep {
  kNone,        // nothing: no newer updater, or none this program may take
  kUpgrade,     // upgrade the program, then go on in the new one
  kStillOlder,  // replaced once in this run and still older: not again
};

struct SelfUpdateFacts {
  // The build checks releases with its key.
  bool keyed = false;
  // This program was started by one that had just replaced itself with it.
  bool after_self_update = false;
  // The running program's version resource; nullopt when it has none.
  std::optional<std::string> running_version;
  // The release's updater line; nullopt without one.
  std::optional<std::string> listed_version;
  // The release lists the program's file among its new files (its size and SHA-256).
  bool listed_file = false;
};

SelfUpdateStep DecideSelfUpdate(const SelfUpdateFacts& facts);

// Where the program's file waits once its successor has its name: beside it, so that the
// rename moves no bytes.
std::string SelfUpdateBackupPath(const std::string& program);

}  // namespace quillet
