// A container download that the server cuts off midway goes on where it stopped, within
// the same run, and what is applied is the whole container. The server here drops the
// connection at chosen offsets, as a link that drops every few minutes does.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/commands/resumed_download_fixture.h"

namespace quillet::testing {
namespace {

TEST_F(ResumedDownloadTest, GoesOnFromWhereEachTryStopped) {
  for (const char* kind : {"etag", "last-modified"}) {
    SCOPED_TRACE(kind);
    CuttingServer& server = NewServer();
    server.validator_kind = kind;
    server.cuts = {70000, 150001, 260000};
    Serve();

    Commands().PatchFile(target_);

    EXPECT_EQ(ReadFileBytes(target_), ResumeNewProduct());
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

    EXPECT_EQ(ReadFileBytes(target_), ResumeNewProduct());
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

  EXPECT_EQ(ReadFileBytes(target_), ResumeOldProduct());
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
  EXPECT_EQ(ReadFileBytes(target_), ResumeOldProduct());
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
  EXPECT_EQ(ReadFileBytes(target_), ResumeNewProduct());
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

    EXPECT_EQ(ReadFileBytes(target_), ResumeNewProduct());
    EXPECT_EQ(server.ranges_asked, c.ranges);
    EXPECT_FALSE(std::filesystem::exists(work_ + patch_name_ + ".resume"));
  }
}

// A download that has every byte but was not seen to end keeps its record: the run was
// stopped after the last byte, or the answer that brought it failed after it. There is
// nothing left to ask for (the server answers 416), and what is stored is taken as it is,
// for the container's own checks; never kept to fail again in every later run.
TEST_F(ResumedDownloadTest, FinishesADownloadThatHasEveryByte) {
  ASSERT_EQ(container_.size() % 4096, 0u);
  const std::string end = "bytes=" + std::to_string(container_.size()) + "-";
  struct Case {
    const char* name;
    bool left_by_earlier_run;  // the whole container and its record are in the work folder
    bool overstates_first;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"stopped after the last byte", true, false, {end}},
      {"one answer failed after its last byte", false, true, {"", end}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CuttingServer& server = NewServer();
    server.overstates_first = c.overstates_first;
    Serve();
    if (c.left_by_earlier_run) {
      WriteFileBytes(work_ + patch_name_, container_);
      WriteFileBytes(work_ + patch_name_ + ".resume",
                     update_server_ + "/updates/" + patch_name_ + "\n\"release-1\"\n");
    }

    Commands().PatchFile(target_);

    EXPECT_TRUE(ReadFileBytes(target_) == ResumeNewProduct());
    EXPECT_EQ(server.ranges_asked, c.ranges);
    EXPECT_FALSE(std::filesystem::exists(work_ + patch_name_ + ".resume"));
    EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(),
                        Line(" Received " + std::to_string(container_.size()) + " bytes")),
              host_.lines.end());
  }
}

}  // namespace
}  // namespace quillet::testing
