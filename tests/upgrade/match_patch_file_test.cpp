/*
 * Applies a patch from one file to another on disk and checks both the file it builds and the ways
 * it must fail. SwapHalves puts a patch together by hand, the fixture writes it beside the old
 * file anew for each test, and the tests hand those paths and the old file's checksum to
 * ApplyMatchPatchFile.
 */
#include "upgrade/match_patch_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/temp_dir.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"

namespace quillet {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

std::uint32_t Crc(std::string_view bytes) { return Crc32Update(0, bytes.data(), bytes.size()); }

// A patch that takes the old file's second half, then its first half: more than one
// piece of each, so reads go back and forth in the old file.
std::string SwapHalves(const std::string& old_bytes, std::string* new_bytes) {
  const std::size_t half = old_bytes.size() / 2;
  *new_bytes = old_bytes.substr(half) + old_bytes.substr(0, half);
  std::string control;
  // The third number moves the position in the old file. With 5 old bytes half is 2: move on to 2,
  // take 3 bytes and stand at 5, move back 5 to 0, take 2. The 3 + 2 bytes taken add up to the new
  // size.
  AppendMatchEntry(control, {0, 0, static_cast<std::int64_t>(half)});
  AppendMatchEntry(control, {old_bytes.size() - half, 0, -static_cast<std::int64_t>(old_bytes.size())});
  AppendMatchEntry(control, {half, 0, 0});
  const MatchPatchHeader header{old_bytes.size(), Crc(old_bytes), Crc(*new_bytes), new_bytes->size(),
                                control.size(), new_bytes->size(), 0};
  // One zero for each new byte: the pieces are taken from the old file without a change.
  return MatchPatchHeaderBytes(header) + control + std::string(new_bytes->size(), '\0');
}

class MatchPatchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; old_bytes_.size() < 300000; ++i) old_bytes_ += std::to_string(i * 7919) + ",";
    WriteFileBytes(dir_.Join("old.exe"), old_bytes_);
    // This call also fills new_bytes_, the result BuildsTheNewFile expects.
    WriteFileBytes(dir_.Join("C1.qmp"), SwapHalves(old_bytes_, &new_bytes_));
  }

  TempDir dir_;
  std::string old_bytes_;
  std::string new_bytes_;
};

TEST_F(MatchPatchFileTest, BuildsTheNewFile) {
  ApplyMatchPatchFile(dir_.Join("old.exe"), Crc(old_bytes_), dir_.Join("C1.qmp"), dir_.Join("new.exe"));
  EXPECT_EQ(ReadFileBytes(dir_.Join("new.exe")), new_bytes_);
  EXPECT_EQ(ReadFileBytes(dir_.Join("old.exe")), old_bytes_);
}

// Each failure names its cause and leaves no new file, and any file already at the new
// file's name as it was.
TEST_F(MatchPatchFileTest, FailuresLeaveNoNewFile) {
  std::string damaged = ReadFileBytes(dir_.Join("C1.qmp"));
  // The last byte lies in the zeros behind the control entries, so header and control stay intact
  // and only the result's checksum can tell.
  damaged.back() ^= 1;
  WriteFileBytes(dir_.Join("damaged.qmp"), damaged);
  WriteFileBytes(dir_.Join("taken.exe"), "someone's");
  // A case passes when the error text contains `says`, either a phrase or the path at fault.
  struct Case {
    std::string old_path, patch, new_path, says;
    std::uint32_t old_crc;
  } cases[] = {
      {dir_.Join("old.exe"), dir_.Join("damaged.qmp"), dir_.Join("new.exe"), "checksum", Crc(old_bytes_)},
      {dir_.Join("old.exe"), dir_.Join("C1.qmp"), dir_.Join("new.exe"), "another version", Crc(old_bytes_) ^ 1},
      {dir_.Join("missing.exe"), dir_.Join("C1.qmp"), dir_.Join("new.exe"), dir_.Join("missing.exe"), 0},
      {dir_.Join("old.exe"), dir_.Join("missing.qmp"), dir_.Join("new.exe"), dir_.Join("missing.qmp"), 0},
      {dir_.Join("old.exe"), dir_.Join("C1.qmp"), dir_.Join("taken.exe"), dir_.Join("taken.exe"), Crc(old_bytes_)},
  };
  for (const Case& c : cases) {
    try {
      ApplyMatchPatchFile(c.old_path, c.old_crc, c.patch, c.new_path);
      ADD_FAILURE() << c.says << ": applied";
    } catch (const QuilletError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("new.exe"))) << c.says;
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("taken.exe")), "someone's");
}

}  // namespace
}  // namespace quillet
