/*
 * Runs quillet-mkpatch and the patch functions behind it on temporary files and compares the bytes
 * that come out. The round trip feeds an old and a new file to the tool, then calls CheckPatch,
 * ApplyDelta and VerifyPatchedFile in that order, because the later calls read what the earlier
 * ones left in the work folder. The remaining tests pin the trailer's bytes, the refusal to
 * overwrite an input, and the exit code and message of failing command lines. A container is named
 * after the CRC-32 of the old file, so the tests compute that name themselves.
 */
#include "tools/patch_maker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "tests/support/random_bytes.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/patch_container.h"

namespace quillet {
namespace {

using testing::RunTool;
using testing::ToolResult;

using testing::RandomBytes;

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

ToolResult RunMkpatch(const std::vector<std::string>& arguments) {
  return RunTool("quillet-mkpatch", arguments);
}

// New files are usually old files with changes: mostly the same bytes, some changed, some
// inserted, sometimes a different length.
std::string Edited(const std::string& old_bytes, std::size_t new_size, std::mt19937& random) {
  // A shorter old file is taken whole, and the resize below pads it with zeros: 1500 to 3000 gives
  // 1500 old bytes, then 1500 zeros.
  std::string bytes = old_bytes.substr(0, new_size);
  bytes.resize(new_size, '\0');
  // The step is 1 to 4096, so byte 0 is rewritten for any non-empty size and the changes lie about
  // 2048 bytes apart on average. Only bytes change here; nothing is shifted.
  for (std::size_t i = 0; i < new_size; i += 1 + random() % 4096) bytes[i] = static_cast<char>(random());
  return bytes;
}

TEST(Mkpatch, RoundTripThroughTheUpdatersSteps) {
  // The fixed seed repeats the same sequence on each run. All pairs draw from this one generator,
  // so a pair added in the middle changes the data of those after it.
  std::mt19937 random(2024);
  // The sizes grow, shrink and stay equal, and many sit on or next to a power of two. Old may be
  // 0, but new is at least 1 because the tool refuses an empty new file.
  struct Pair {
    std::size_t old_size, new_size;
  } pairs[] = {
      {0, 1},        {1, 1},           {1023, 1023},
      {1024, 1025},  {1500, 3000},     {300, 400},       {5000, 1000},   {1025, 1024},
      {4096, 70000}, {262144, 262145}, {1 << 20, 3 << 20}, {3 << 20, (1 << 20) + 3},
  };
  TempDir dir;
  std::filesystem::create_directories(dir.Join("work"));
  for (const Pair& p : pairs) {
    SCOPED_TRACE("old " + std::to_string(p.old_size) + ", new " + std::to_string(p.new_size));
    std::string old_bytes = RandomBytes(p.old_size, random);
    std::string new_bytes = random() % 2 ? Edited(old_bytes, p.new_size, random) : RandomBytes(p.new_size, random);
    WriteFileBytes(dir.Join("in/old/quillet.exe"), old_bytes);
    WriteFileBytes(dir.Join("in/new/quillet.exe"), new_bytes);
    // The tool fails when its output folder does not exist, so the folder is made again for each
    // pair.
    std::filesystem::create_directories(dir.Join("out"));

    ToolResult run = RunMkpatch({dir.Join("in/old/quillet.exe"), dir.Join("in/new/quillet.exe"), dir.Join("out")});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string container =
        dir.Join("out/" + PatchName(Crc32Update(0, old_bytes.data(), old_bytes.size())));
    EXPECT_EQ(run.output, container + "\n");
    // The streamed container is the one built in memory.
    ASSERT_TRUE(ReadFileBytes(container) == MakePatchContainer(old_bytes, new_bytes));

    // CheckPatch leaves the delta as temppatchfile.tmp in the work folder, where ApplyDelta picks
    // it up. A message passed to the callback fails the test even if the call returns true.
    ASSERT_TRUE(CheckPatch(container, dir.Join("work/"), [](const std::string& m) { ADD_FAILURE() << m; }));
    ApplyDelta(dir.Join("in/old/quillet.exe"), dir.Join("work/temppatchfile.tmp"),
               dir.Join("work/tempnewfile.exe"), {});
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary
    // data.
    EXPECT_TRUE(ReadFileBytes(dir.Join("work/tempnewfile.exe")) == new_bytes);
    EXPECT_TRUE(VerifyPatchedFile(dir.Join("work/tempnewfile.exe"), container));
    std::filesystem::remove_all(dir.Join("out"));
  }
}

TEST(MakePatchContainer, TrailerIsZeroButChecksumVersionAndSignature) {
  // These nine digits are the customary check input for CRC-32, so the expected checksum is known
  // without calling the code under test.
  const std::string new_bytes = "123456789";
  std::string container = MakePatchContainer("old content", new_bytes);
  ASSERT_EQ(container.size(), new_bytes.size() + kTrailerSize);
  std::string expected(kTrailerSize, '\0');
  // The checksum is stored low byte first at offsets 8 to 11, and five more fixed bytes run to
  // offset 16.
  expected.replace(8, 9, "\x26\x39\xF4\xCB\x01\x03\x02\x01\xDE", 9);  // CRC CBF43926
  EXPECT_TRUE(container.substr(new_bytes.size()) == expected);
}

TEST(WritePatchContainer, NeverOverwritesAnInput) {
  TempDir dir;
  const std::string old_bytes = "an old file that sits where its container would go";
  // The old file is stored under the very name its own container would get, so with this folder as
  // output the input and output paths are the same.
  const std::string name = PatchName(Crc32Update(0, old_bytes.data(), old_bytes.size()));
  WriteFileBytes(dir.Join(name), old_bytes);
  WriteFileBytes(dir.Join("new.exe"), "new");
  EXPECT_THROW(WritePatchContainer(dir.Join(name), dir.Join("new.exe"), dir.path()), QuilletError);
  EXPECT_EQ(ReadFileBytes(dir.Join(name)), old_bytes);
  // Nothing else is left in the folder.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2);
}

TEST(Mkpatch, ClearErrorsAndNoPartialOutput) {
  TempDir dir;
  WriteFileBytes(dir.Join("old.exe"), "old");
  WriteFileBytes(dir.Join("new.exe"), "new");
  WriteFileBytes(dir.Join("empty.exe"), "");
  std::filesystem::create_directories(dir.Join("out"));
  std::filesystem::create_directories(dir.Join("folder"));
  // Exit code 2 stands for a wrong command line, 1 for a job that failed. The text in says need
  // only occur somewhere in the output.
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  } cases[] = {
      {{}, 2, "Usage: quillet-mkpatch OLD NEW OUTDIR"},
      {{dir.Join("old.exe"), dir.Join("new.exe")}, 2, "Usage:"},
      {{dir.Join("missing.exe"), dir.Join("new.exe"), dir.Join("out")}, 1,
       "quillet-mkpatch: Cannot open \"" + dir.Join("missing.exe") + "\": No such file or directory"},
      {{dir.Join("old.exe"), dir.Join("missing.exe"), dir.Join("out")}, 1,
       "\"" + dir.Join("missing.exe") + "\""},
      {{dir.Join("old.exe"), dir.Join("folder"), dir.Join("out")}, 1,
       "\"" + dir.Join("folder") + "\""},
      {{dir.Join("old.exe"), dir.Join("new.exe"), dir.Join("nowhere")}, 1,
       "\"" + dir.Join("nowhere") + "\" does not exist"},
      // The updater never accepts a container without a body.
      {{dir.Join("old.exe"), dir.Join("empty.exe"), dir.Join("out")}, 1,
       "The new file \"" + dir.Join("empty.exe") + "\" is empty"},
  };
  for (const Case& c : cases) {
    ToolResult run = RunMkpatch(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  // One look after the loop covers the cases that were given this folder, since nothing clears it
  // in between.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Join("out")));
}

}  // namespace
}  // namespace quillet
