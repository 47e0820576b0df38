#pragma once

// A container download over a server that drops the connection at chosen offsets, for
// the portable and the POSIX-only tests of downloads that go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/commands/command_fixture.h"
#include "tests/support/random_bytes.h"
#include "upgrade/patch_trailer.h"

namespace quillet::testing {

inline std::string ResumeOldProduct() { return MakePeWithVersion("2.0.0.9") + RandomBytes(200000, 7); }
// Its container is a whole number of 4 KiB blocks long, so a download of it ends at a
// block's end: a run stopped after the last byte leaves nothing to ask for.
inline std::string ResumeNewProduct() {
  const std::string head = MakePeWithVersion("2.1.0.5");
  return head + RandomBytes(75 * 4096 - kTrailerSize - head.size(), 8);
}

// Serves one document under a validator and drops each answer's connection at the next
// of `cuts` (offsets in the document, each used once).
struct CuttingServer {
  std::string document;
  std::vector<std::size_t> cuts;
  // How the document is named to a resuming client: "etag", "last-modified" or "none".
  std::string validator_kind = "etag";
  // The validator changes after the first answer (a new release was published).
  bool changes_after_first = false;
  // Ranges are honoured; otherwise every answer is the whole document.
  bool honours_range = true;
  // A pause after every piece sent: a slow link.
  std::chrono::milliseconds piece_delay{0};
  // The first answer announces a byte more than the document holds; after its last byte
  // the connection drops, or with `holds_at_end` stays open until `released`.
  bool overstates_first = false;
  bool holds_at_end = false;
  bool released = false;

  std::mutex mutex;
  int answers = 0;
  std::size_t bytes_sent = 0;
  std::vector<std::string> ranges_asked;
  std::vector<std::string> encodings_asked;

  std::string Validator() const {
    const std::string version = changes_after_first && answers > 1 ? "2" : "1";
    if (validator_kind == "etag") return "\"release-" + version + "\"";
    if (validator_kind == "last-modified") {
      return version == "1" ? "Tue, 15 Dec 2026 10:00:00 GMT" : "Tue, 15 Dec 2026 11:00:00 GMT";
    }
    return "";
  }

  void Answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(mutex);
    if (request.method == "GET") ++answers;
    const std::string validator = Validator();
    if (validator_kind == "etag") response.set_header("ETag", validator);
    if (validator_kind == "last-modified") response.set_header("Last-Modified", validator);
    std::size_t start = 0;
    const std::string range = request.get_header_value("Range");
    if (request.method == "GET") {
      ranges_asked.push_back(range);
      encodings_asked.push_back(request.get_header_value("Accept-Encoding"));
    }
    if (honours_range && range.rfind("bytes=", 0) == 0 &&
        request.get_header_value("If-Range") == validator) {
      start = std::stoul(range.substr(6));
      if (start >= document.size()) {
        // As nginx answers a range that starts at the document's end.
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(document.size()));
        return;
      }
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                               std::to_string(document.size() - 1) + "/" +
                                               std::to_string(document.size()));
    }
    std::size_t stop = document.size();
    for (std::size_t& cut : cuts) {
      if (cut > start && cut < document.size()) {
        stop = cut;
        if (request.method == "GET") cut = 0;  // used
        break;
      }
    }
    const bool overstated = overstates_first && answers == 1;
    response.set_content_provider(
        document.size() - start + (overstated ? 1 : 0), "application/octet-stream",
        [this, start, stop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t at = start + offset;
          if (at >= document.size()) {
            // Past the last byte of an overstated answer.
            {
              std::lock_guard<std::mutex> guard(mutex);
              if (!holds_at_end || released) return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;  // asked again until released, or the server stops
          }
          if (at >= stop) return false;  // the connection drops here
          const std::size_t n = std::min(length, std::min<std::size_t>(stop - at, 16384));
          {
            std::lock_guard<std::mutex> guard(mutex);
            bytes_sent += n;
          }
          sink.write(document.data() + at, n);
          if (piece_delay.count() > 0) std::this_thread::sleep_for(piece_delay);
          return true;
        });
  }
};

class ResumedDownloadTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    WriteSettings({{"regpath", kInstallDos}});
    target_ = Native(kInstallDos);
    WriteFileBytes(OnDriveC(kInstallDos), ResumeOldProduct());
    std::tie(patch_name_, container_) = Container(ResumeOldProduct(), ResumeNewProduct());
    host_.default_answer = false;  // the Update Help question: Cancel
  }

  // A new server for the container: the product put back, the lines and the current
  // folder emptied. Earlier servers stay alive as long as the test: a test server's
  // threads may still hold them.
  CuttingServer& NewServer() {
    WriteFileBytes(OnDriveC(kInstallDos), ResumeOldProduct());
    for (const std::string& name : FilesIn(current_)) std::filesystem::remove(current_ + name);
    host_.lines.clear();
    commands_.reset();  // the commands are made for the server that runs then
    servers_.push_back(std::make_unique<CuttingServer>());
    servers_.back()->document = container_;
    return *servers_.back();
  }

  void Serve() {
    CuttingServer* cutting = servers_.back().get();
    StartServer([this, cutting](httplib::Server& server) {
      server.Get("/updates/" + patch_name_,
                 [cutting](const httplib::Request& request, httplib::Response& response) {
                   cutting->Answer(request, response);
                 });
    });
  }

  std::vector<std::string> ResumeLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : host_.lines) {
      if (line.find("download") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::string target_;
  std::string patch_name_;
  std::string container_;
  std::vector<std::unique_ptr<CuttingServer>> servers_;
};

}  // namespace quillet::testing
