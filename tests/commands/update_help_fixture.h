/*
 * Supplies both ends of a help download: an HTTP handler that succeeds or fails as a HelpServer
 * value tells it, and a fixture whose regpath setting points to the install path. A test hands
 * SetUpHelpServer to StartServer, runs the command, then compares help_path_ and HelpFolderFiles()
 * with what the chosen mode should leave behind.
 */
#pragma once

// The help file's server and the Update Help fixture, for the portable and the POSIX-only
// Update Help tests.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/commands/command_fixture.h"

namespace quillet::testing {

inline std::string NewHelp() { return "new help " + std::string(20000, 'N'); }

enum class HelpServer { kServes, kHead404, kHead401, kGet500, kGetCutShort };

inline void SetUpHelpServer(httplib::Server& server, HelpServer mode) {
  // httplib passes HEAD requests to Get handlers as well, so this one handler answers both the
  // check and the download.
  server.Get("/updates/tobrinsquillet.chm",
             [mode](const httplib::Request& request, httplib::Response& response) {
               const std::string help = NewHelp();
               switch (mode) {
                 case HelpServer::kHead404:
                   response.status = 404;
                   return;
                 case HelpServer::kHead401:
                   response.status = 401;
                   return;
                 case HelpServer::kGet500:
                   // HEAD has to succeed here, or the client would stop before the GET that is
                   // meant to fail.
                   if (request.method == "HEAD") {
                     response.set_content(help, "application/octet-stream");
                   } else {
                     response.status = 500;
                   }
                   return;
                 case HelpServer::kGetCutShort:
                   response.set_content_provider(
                       help.size(), "application/octet-stream",
                       [help](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                         // The response announces 20009 bytes, half of which is 10004. Writing
                         // starts at offset 0 and is capped at that half; once offset reaches
                         // 10004, false breaks off the response with the body incomplete.
                         if (offset >= help.size() / 2) return false;
                         sink.write(help.data() + offset,
                                    std::min(length, help.size() / 2 - offset));
                         return true;
                       });
                   return;
                 case HelpServer::kServes:
                   response.set_content(help, "application/octet-stream");
                   return;
               }
             });
}

class UpdateHelpTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    WriteSettings({{"regpath", kInstallDos}});
    help_path_ = OnDriveC(std::string(kInstallFolderDos) + "tobrinsquillet.chm");
  }

  std::vector<std::string> HelpFolderFiles() {
    return FilesIn(OnDriveC(kInstallFolderDos));
  }

  std::string help_path_;
};

}  // namespace quillet::testing
