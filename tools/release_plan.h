#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/publish_options.h"

namespace quillet {

// An earlier product file and the new file of the same name it is patched to.
struct PatchPair {
  std::string old_file;
  std::string new_file;
  std::uint32_t old_crc = 0;
  std::uint32_t new_crc = 0;
  std::string old_version;  // its release's version, "" when not known
};

// What one publication is made of, read and checksummed before anything is written.
struct ReleasePlan {
  std::string version;
  std::map<std::string, std::string> new_files;  // product file name -> path
  std::string new_executable;                    // the new quillet.exe; "" without one
  std::string new_updater;                       // the new quillet-updater.exe; "" without one
  std::set<std::uint32_t> new_file_crcs;
  std::vector<PatchPair> pairs;
  std::string help_file;
  // Every earlier or later file's checksum the inputs show -> "2.0.0.9's quillet.exe",
  // to name a file the release leaves without a patch.
  std::map<std::uint32_t, std::string> known_files;
  // Files of earlier releases that the new release has no file of that name for.
  std::vector<std::string> unmatched_old_files;
  bool withdrawal = false;
};

// The plan from --archive (with --withdraw-to) or from --new-dir and --old. Throws
// QuilletError naming the file or folder when an input is missing or unreadable.
ReleasePlan PlanRelease(const PublishOptions& options);

// The CRC-32 of a file that may well be read-only. Throws QuilletError naming it.
std::uint32_t ReadOnlyCrc(const std::string& path);

}  // namespace quillet
