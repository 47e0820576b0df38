/*
 * Prepares what an Install run starts from: a product file with a readable version, a registered
 * path naming it, Start Menu shortcuts and a version page on the local server. A test arranges
 * these, starts the server and then makes its first call to Commands(), which hands over the
 * server address known at that moment. GateLines() and Received() rebuild the log text for exact
 * comparison.
 */
#pragma once

// The Install command's fixture, for the portable and the POSIX-only Install tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/command_fixture.h"

namespace quillet::testing {

inline constexpr const char* kHelpQuestion =
    "Do you want to update the help file? (recommended)";
inline constexpr const char* kNotFoundQuestion =
    "Could not find Qualifying Quillet automatically.  Do you want to search for it yourself?";
inline constexpr const char* kLookInform =
    "Look for the file \"quillet.exe\".  It is normally in \"C:\\Program "
    "Files\\Marnhold\\Tobrin's Quillet\", so try looking there first. Or just search for it on "
    "your hard drive using the Find (or Search) feature on the Start button.";
inline constexpr const char* kRunningInform =
    "Tobrin's Quillet is running.  Please close it then click OK";

inline std::string Product(const std::string& version, char filler, std::size_t size) {
  return MakePeWithVersion(version) + std::string(size, filler);
}

// The version line is the fourth line of the page, so it lands at index 3 of the fetched text.
inline std::string VersionPage(const std::string& line) {
  return "<html>\r\n<body>\r\nNews of the day\r\n" + line + "\r\n</body>\r\n</html>\r\n";
}

class InstallTest : public CommandTest {
 protected:
  // The installed copy named by `regpath`, the version page and the update folder.
  void InstallRegisteredCopy(const std::string& installed_version) {
    // Filler 'a' and size 2000 are fixed so that a test can rebuild the same bytes and prove the
    // file untouched.
    WriteSettings({{"regpath", kInstallDos}});
    WriteFileBytes(OnDriveC(kInstallDos), Product(installed_version, 'a', 2000));
  }
  void ServePage(const std::string& page) {
    ServeVersionPage(page);
    ServeUpdateFolder();
  }

  void AddShortcut(const std::string& relative, const std::string& dos_target) {
    WriteFileBytes(paths_->CommonStartMenuFolder() + relative, MakeShortcutBytes(dos_target));
  }

  // The first lines of every Install with a registered copy.
  std::vector<std::string> GateLines(const std::string& installed, const std::string& fetched,
                                     const std::string& latest) const {
    // Five lines, so whatever Install logs next is at index 5.
    return {Line(" Installed registered version is: " + installed),
            Line(" Trying to Find latest Registered version"), Line(" Checking Website"),
            Line(fetched), Line(" Latest registered version is: " + latest)};
  }
  static std::string Received(const std::string& bytes) {
    return " Received " + std::to_string(bytes.size()) + " bytes";
  }
};

}  // namespace quillet::testing
