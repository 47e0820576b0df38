// The Install command on a large product file, for bench/install.sh.
//
//   install_bench --install SERVER PRODUCT WORK [KEY]   one Install of the product file
//       PRODUCT (native path) from the update server SERVER ("http://host:port"), work
//       folder WORK, checking release signatures against the PEM public key file KEY when
//       given; prints "peak_rss_kib <n>" and fails unless the product file was replaced
//   install_bench --apply OLD BODY NEW             the bare delta application, for the
//       baseline it is compared with

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/path_mapper.h"
#include "platform/product_settings.h"
#include "platform/release_signature.h"
#include "tests/support/memory_release_state.h"
#include "tests/support/scripted_elevation.h"
#include "tests/support/scripted_self_replacement.h"
#include "upgrade/command_host.h"
#include "upgrade/delta.h"
#include "upgrade/upgrade_commands.h"

namespace {

// A window that shows nothing: it keeps the status log, which stays short because the
// progress line is rewritten in place, and declines the help file.
class QuietHost : public quillet::CommandHost {
 public:
  void Attach(quillet::UpgradeCommands* commands) { commands_ = commands; }

  void LogLine(std::string_view message) override { lines.emplace_back(message); }
  void AppendLine(std::string_view text) override { lines.emplace_back(text); }
  void LogRedLine(std::string_view message) override { lines.emplace_back(message); }
  void RemoveLastLine() override {
    if (!lines.empty()) lines.pop_back();
  }
  void SetStatusCaption(std::string_view) override {}
  void SetGauge(int) override {}
  void SetBusyCursor(bool) override {}
  void SetInstallEnabled(bool) override {}
  bool Confirm(std::string_view, quillet::Buttons) override { return false; }
  void Inform(std::string_view) override {}
  void ShowError(std::string_view message) override { lines.emplace_back(message); }
  std::optional<std::string> BrowseForProduct() override { return std::nullopt; }
  void ProcessMessages() override {}
  void RunUpdateHelp() override { commands_->btnUpdateHelpClick(); }

  std::vector<std::string> lines;

 private:
  quillet::UpgradeCommands* commands_ = nullptr;
};

class FixedSettings : public quillet::ProductSettings {
 public:
  explicit FixedSettings(std::string regpath) : regpath_(std::move(regpath)) {}
  std::string ReadText(std::string_view name) override {
    return name == "regpath" ? regpath_ : std::string();
  }

 private:
  std::string regpath_;
};

// Native paths stand for themselves; the Start Menu is an empty folder.
class NativePaths : public quillet::PathMapper {
 public:
  explicit NativePaths(std::string start_menu) : start_menu_(std::move(start_menu)) {}
  std::optional<std::string> ToNativePath(std::string_view path) override {
    if (path.empty() || path.front() != '/') return std::nullopt;
    return std::string(path);
  }
  std::string CommonStartMenuFolder() override { return start_menu_; }

 private:
  std::string start_menu_;
};

class NoWindows : public quillet::Desktop {
 public:
  bool IsWindowPresent(std::string_view) override { return false; }
  void OpenUrl(const std::string&) override {}
};

// The PEM text of `path`; empty for no path.
std::string ReadKeys(const char* path) {
  std::string text;
  if (path == nullptr) return text;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) throw std::runtime_error(std::string("cannot open ") + path);
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof(buffer), file)) text.append(buffer, got);
  std::fclose(file);
  return text;
}

int RunInstall(const std::string& server, const std::string& product, std::string work,
               const std::string& keys) {
  if (!work.ends_with('/')) work += '/';
  const std::string start_menu = work + "start-menu/";
  std::filesystem::create_directories(start_menu);

  QuietHost host;
  FixedSettings settings(product);
  NativePaths paths(start_menu);
  std::unique_ptr<quillet::FileSystem> files = quillet::MakeNativeFileSystem();
  quillet::HttpClient http;
  NoWindows desktop;
  std::unique_ptr<quillet::Shortcuts> shortcuts = quillet::MakeNativeShortcuts();
  std::unique_ptr<quillet::VersionResources> versions = quillet::MakeNativeVersionResources();
  quillet::ReleaseSignatures signatures(keys);
  quillet::testing::MemoryReleaseState release_state;
  quillet::testing::ScriptedElevation elevation;
  quillet::testing::ScriptedSelfReplacement self_replacement;
  quillet::UpgradeCommands commands(
      host, {settings, paths, *files, http, desktop, *shortcuts, *versions, signatures, release_state, elevation, self_replacement}, server,
      work);
  host.Attach(&commands);
  commands.btnInstallClick();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
  const bool replaced = std::find(host.lines.begin(), host.lines.end(),
                                  " New File Renamed Successfully") != host.lines.end();
  if (!replaced) {
    for (const std::string& line : host.lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "install_bench: the product file was not upgraded\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--install") == 0) {
      return RunInstall(argv[2], argv[3], argv[4], ReadKeys(argc == 6 ? argv[5] : nullptr));
    }
    if (argc == 5 && std::strcmp(argv[1], "--apply") == 0) {
      quillet::ApplyDelta(argv[2], argv[3], argv[4], {});
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install_bench: %s\n", e.what());
    return 1;
  }
  std::fputs("usage: install_bench --install SERVER PRODUCT WORK [KEY] | --apply OLD BODY NEW\n",
             stderr);
  return 2;
}
