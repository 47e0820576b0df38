// A container download that the server cuts off midway goes on where it stopped, within
// the same run, and what is applied is the whole container. The server here drops the
// connection at chosen offsets, as a link that drops every few minutes does.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <tuple>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/commands/command_fixture.h"
#include "tests/support/random_bytes.h"

namespace quillet::testing {
namespace {

std::string OldProduct() { return MakePeWithVersion("2.0.0.9") + RandomBytes(200000, 7); }
std::string NewProduct() { return MakePeWithVersion("2.1.0.5") + RandomBytes(300000, 8); }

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
    response.set_content_provider(
        document.size() - start, "application/octet-stream",
        [this, start, stop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t at = start + offset;
          if (at >= stop) return false;  // the connection drops here
          const std::size_t n = std::min(length, std::min<std::size_t>(stop - at, 16384));
          {
            std::lock_guard<std::mutex> guard(mutex);
            bytes_sent += n;
          }
          sink.write(document.data() + at, n);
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
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
    std::tie(patch_name_, container_) = Container(OldProduct(), NewProduct());
    host_.default_answer = false;  // the Update Help question: Cancel
  }

  // A new server for the container: the product put back, the lines and the current
  // folder emptied. Earlier servers stay alive as long as the test: a test server's
  // threads may still hold them.
  CuttingServer& NewServer() {
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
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

TEST_F(ResumedDownloadTest, GoesOnFromWhereEachTryStopped) {
  for (const char* kind : {"etag", "last-modified"}) {
    SCOPED_TRACE(kind);
    CuttingServer& server = NewServer();
    server.validator_kind = kind;
    server.cuts = {70000, 150001, 260000};
    Serve();

    Commands().PatchFile(target_);

    EXPECT_EQ(ReadFileBytes(target_), NewProduct());
    EXPECT_EQ(ResumeLines(), (std::vector<std::string>{Line(" Resuming the download from byte 70000"),
                                                       Line(" Resuming the download from byte 150001"),
                                                       Line(" Resuming the download from byte 260000")}));
    EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(),
                        Line(" Received " + std::to_string(container_.size()) + " bytes")),
              host_.lines.end());
    EXPECT_EQ(server.ranges_asked,
              (std::vector<std::string>{"", "bytes=70000-", "bytes=150001-", "bytes=260000-"}));
    // The first try offers compression; the document's own bytes are asked for after.
    ASSERT_EQ(server.encodings_asked.size(), 4u);
    EXPECT_NE(server.encodings_asked[0], "identity");
    EXPECT_EQ(server.encodings_asked[1], "identity");
    EXPECT_LE(server.bytes_sent, container_.size() + 64 * 1024) << "little is sent twice";
  }
}

TEST_F(ResumedDownloadTest, StartsOverWhenTheRestCannotBeHad) {
  struct Case {
    const char* name;
    void (*set_up)(CuttingServer& server);
  };
  const Case cases[] = {
      {"range ignored", [](CuttingServer& s) { s.honours_range = false; }},
      {"validator changed", [](CuttingServer& s) { s.changes_after_first = true; }},
      {"no validator", [](CuttingServer& s) { s.validator_kind = "none"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CuttingServer& server = NewServer();
    server.cuts = {100000};
    c.set_up(server);
    Serve();

    Commands().PatchFile(target_);

    EXPECT_EQ(ReadFileBytes(target_), NewProduct());
    const std::vector<std::string> lines = ResumeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Line(" Starting the download again"));
  }
}

TEST_F(ResumedDownloadTest, GivesUpWhenATryGetsNoFurther) {
  // Every answer is cut at the same place: the server is as good as gone.
  CuttingServer& server = NewServer();
  server.cuts = {120000, 120000, 120000, 120000, 120000, 120000, 120000, 120000};
  server.honours_range = false;
  Serve();

  Commands().PatchFile(target_);

  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(), Line(" Download Error")),
            host_.lines.end());
  EXPECT_LE(server.answers, 3);
}

// A run that could not finish the download keeps what it received; the next run goes on
// from the last whole block of it, as it does after a run that was killed.
TEST_F(ResumedDownloadTest, GoesOnInTheNextRun) {
  // Every answer cut at the same place, and ranges not served: this run gives up.
  CuttingServer& failing = NewServer();
  failing.cuts = std::vector<std::size_t>(8, 100000);
  failing.honours_range = false;
  Serve();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(host_.lines.back(), Line(" Download Error"));
  EXPECT_EQ(FilesIn(work_), (std::vector<std::string>{patch_name_, patch_name_ + ".resume"}));

  // The next run, at the same address, finds the server serving ranges again.
  CuttingServer& next = failing;
  {
    std::lock_guard<std::mutex> guard(next.mutex);
    next.cuts.clear();
    next.honours_range = true;
    next.ranges_asked.clear();
    next.bytes_sent = 0;
  }
  host_.lines.clear();
  commands_.reset();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(ResumeLines(), std::vector<std::string>{Line(" Resuming the download from byte 98304")});
  EXPECT_EQ(next.ranges_asked, std::vector<std::string>{"bytes=98304-"});
  EXPECT_LE(next.bytes_sent, container_.size() - 98304);
}

TEST_F(ResumedDownloadTest, LeftoversOfAKilledRun) {
  struct Case {
    const char* name;
    std::string record;  // what the record beside the partial container says
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      // A run killed while it wrote: the bytes it stored, 50,000 of them, the last block
      // only partly.
      {"same address", "<url>\n\"release-1\"\n", {"bytes=49152-"}},
      {"another address", "http://elsewhere.example/updates/x.ptc\n\"release-1\"\n", {""}},
      {"no validator", "<url>\n\n", {""}},
      {"damaged record", "<url>", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CuttingServer& server = NewServer();
    Serve();
    std::string record = c.record;
    const std::string url = update_server_ + "/updates/" + patch_name_;
    if (record.rfind("<url>", 0) == 0) record.replace(0, 5, url);
    WriteFileBytes(work_ + patch_name_, container_.substr(0, 50000));
    WriteFileBytes(work_ + patch_name_ + ".resume", record);

    Commands().PatchFile(target_);

    EXPECT_EQ(ReadFileBytes(target_), NewProduct());
    EXPECT_EQ(server.ranges_asked, c.ranges);
    EXPECT_FALSE(std::filesystem::exists(work_ + patch_name_ + ".resume"));
  }
}

}  // namespace
}  // namespace quillet::testing
