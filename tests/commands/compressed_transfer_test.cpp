// The same upgrade over compressed and plain transfer: what reaches the disk and the
// status log must not depend on how the server chose to send the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/content_decoder.h"
#include "tests/commands/command_fixture.h"
#include "tools/precompressed.h"

namespace quillet::testing {
namespace {

std::string OldProduct() { return MakePeWithVersion("2.0.0.9") + std::string(300'000, 'o'); }
// A release that changes a few scattered bytes: the container body is mostly zeros.
std::string NewProduct() {
  std::string product = MakePeWithVersion("2.1.0.5") + std::string(300'000, 'o');
  for (std::size_t i = 5000; i < product.size(); i += 40'000) product[i] = 'n';
  return product;
}

// Serves the update folder like a static server with precompressed copies (nginx's
// gzip_static): when the request accepts `encoding` and "<file><suffix>" exists, that
// copy goes out as it is with Content-Encoding; otherwise the plain file. An empty
// encoding is a server that ignores Accept-Encoding.
std::function<void(httplib::Server&)> ServePrecompressed(std::string root, std::string encoding,
                                                         std::string suffix) {
  return [=](httplib::Server& server) {
    server.Get(R"(/(.*))", [=](const httplib::Request& request, httplib::Response& response) {
      const std::string file = root + request.matches[1].str();
      if (request.matches[1].str().find("..") != std::string::npos ||
          !std::filesystem::is_regular_file(file)) {
        response.status = 404;
        return;
      }
      std::string path = file;
      if (!encoding.empty() && request.get_header_value("Accept-Encoding").find(encoding) != std::string::npos &&
          std::filesystem::is_regular_file(file + suffix)) {
        path = file + suffix;
        response.set_header("Content-Encoding", encoding);
      }
      std::ifstream in(path, std::ios::binary);
      response.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "application/octet-stream");
    });
  };
}

class CompressedTransferTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    WriteSettings({{"regpath", kInstallDos}});
    target_ = Native(kInstallDos);
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
    ServeContainer(OldProduct(), NewProduct());
    container_name_ = Container(OldProduct(), NewProduct()).first;
    WriteServerFile(server_root_, "updates/tobrinsquillet.chm", std::string(50'000, 'h') + "help");
    WritePrecompressedCopies(server_root_ + "updates/" + container_name_);
    WritePrecompressedCopies(server_root_ + "updates/tobrinsquillet.chm");
    http_.SetProgressHandler([this](std::int64_t received, std::int64_t length) {
      progress_.emplace_back(received, length);
    });
  }

  std::string target_;
  std::string container_name_;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
};

TEST_F(CompressedTransferTest, SameFilesAndLinesWhateverTheServerSends) {
  struct Mode {
    const char* name;
    const char* encoding;
    const char* suffix;
  };
  std::vector<std::string> plain_lines;
  for (const Mode& mode : {Mode{"ignores the header", "", ""}, Mode{"gzip", "gzip", ".gz"},
                           Mode{"zstd", "zstd", ".zst"}}) {
    SCOPED_TRACE(mode.name);
    // A fresh installation for every server.
    WriteFileBytes(target_, OldProduct());
    std::filesystem::remove(work_ + container_name_);
    std::filesystem::remove(std::filesystem::path(target_).parent_path() / "tobrinsquillet.chm");
    host_.lines.clear();
    progress_.clear();
    StartServer(ServePrecompressed(server_root_, mode.encoding, mode.suffix));
    commands_.reset();

    Commands().PatchFile(target_);

    EXPECT_EQ(ReadFileBytes(target_), NewProduct());
    EXPECT_EQ(ReadFileBytes((std::filesystem::path(target_).parent_path() / "tobrinsquillet.chm").string()),
              std::string(50'000, 'h') + "help");
    // The container is kept in the work folder exactly as the server stores it.
    EXPECT_EQ(ReadFileBytes(work_ + container_name_), ReadFileBytes(server_root_ + "updates/" + container_name_));
    if (plain_lines.empty()) {
      plain_lines = host_.lines;
    } else {
      EXPECT_EQ(host_.lines, plain_lines);
    }

    // The client offered compression, and the gauge counts bytes on the wire against the
    // length announced for them: it runs up to 100 and never past it.
    const std::vector<RecordedRequest> requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    for (const RecordedRequest& request : requests) {
      auto header = request.headers.find("Accept-Encoding");
      ASSERT_NE(header, request.headers.end());
      EXPECT_EQ(header->second, "zstd, gzip");
    }
    ASSERT_FALSE(progress_.empty());
    for (const auto& [received, length] : progress_) EXPECT_LE(received, length);
    const std::string wire_file = server_root_ + "updates/" + container_name_ + mode.suffix;
    const auto container_wire_size = static_cast<std::int64_t>(std::filesystem::file_size(wire_file));
    bool container_completed = false;
    for (const auto& [received, length] : progress_) {
      container_completed |= received == container_wire_size && length == container_wire_size;
    }
    EXPECT_TRUE(container_completed) << "no progress reached the container's size on the wire";
  }
}

TEST_F(CompressedTransferTest, TruncatedCompressedStreamIsADownloadError) {
  const std::string gz = ReadFileBytes(server_root_ + "updates/" + container_name_ + ".gz");
  StartServer([&gz](httplib::Server& server) {
    server.Get(R"(/updates/.*)", [&gz](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Encoding", "gzip");
      // No length announced: the server just closes after half of the stream, which the
      // transfer itself cannot tell from a complete body.
      response.set_content_provider("application/octet-stream",
                                    [&gz](std::size_t offset, httplib::DataSink& sink) {
                                      if (offset >= gz.size() / 2) {
                                        sink.done();
                                        return true;
                                      }
                                      return sink.write(gz.data() + offset, gz.size() / 2 - offset);
                                    });
    });
  });
  host_.default_answer = false;  // no help file

  Commands().PatchFile(target_);

  const std::vector<std::string>& lines = host_.lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), Line(" Download Error")), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), Line(" Processing 100%")), lines.end())
      << "a shortened container was applied";
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_FALSE(std::filesystem::exists(work_ + container_name_));
}

TEST_F(CompressedTransferTest, AVersionPageBeyondOneMebibyteIsADownloadError) {
  constexpr std::size_t kMost = 1024 * 1024;
  const std::string line = "regupgradeversion=2.1.0.5\r\n";
  struct Mode {
    const char* name;
    const char* encoding;
    const char* suffix;
  };
  for (const Mode& mode : {Mode{"plain", "", ""}, Mode{"gzip", "gzip", ".gz"},
                           Mode{"zstd", "zstd", ".zst"}}) {
    for (std::size_t size : {kMost, kMost + 1}) {
      SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(size) + " bytes");
      // Counted as it decodes: a compressed page is measured by what it becomes.
      WriteServerFile(server_root_, "KolvNewsUpdates/regupgradecheck.html",
                      line + std::string(size - line.size(), 'x'));
      WritePrecompressedCopies(server_root_ + "KolvNewsUpdates/regupgradecheck.html");
      StartServer(ServePrecompressed(server_root_, mode.encoding, mode.suffix));
      commands_.reset();
      host_.lines.clear();

      const std::string latest = Commands().FindRegVersion();

      const bool fits = size <= kMost;
      const std::string fetched =
          fits ? " Received " + std::to_string(size) + " bytes" : " Download Error";
      EXPECT_EQ(latest, fits ? "2.1.0.5" : "0.0.0.0");
      EXPECT_EQ(host_.lines, (std::vector<std::string>{
                                 Line(" Trying to Find latest Registered version"),
                                 Line(" Checking Website"), Line(fetched)}));
    }
  }
}

}  // namespace
}  // namespace quillet::testing
