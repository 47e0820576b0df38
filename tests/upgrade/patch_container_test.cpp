/*
 * Checks how a patch container is named, how its trailer is read, when it is accepted, and how a
 * finished new file is compared with the checksum it carries. Most tests build a container with
 * the fixture's Container, bend it where needed, write it to a temporary folder and look at the
 * result and at the files left there. An invalid container gives false, while one that cannot be
 * read is an error; CheckPatch alone reports a missing one through its callback.
 */
#include "upgrade/patch_container.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/quillet_error.h"
#include "tests/support/bounded_call.h"
#include "tests/support/nonregular_files.h"
#include "tests/support/temp_dir.h"
#include "tests/upgrade/patch_container_fixture.h"
#include "upgrade/crc32.h"

namespace quillet {
namespace {

using testing::Container;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Byte mutations of a container, by offset from the trailer's start (negative reaches
// into the body).
struct Mutation {
  int trailer_offset;
  char value;
};
std::string Mutate(std::string container, const std::vector<Mutation>& mutations) {
  for (const Mutation& m : mutations) {
    // A negative offset wraps around as an unsigned number and the sum wraps back: with 3000 body
    // bytes, offset -1 gives index 2999. The container must hold at least a whole trailer.
    container[container.size() - kTrailerSize + static_cast<std::size_t>(m.trailer_offset)] = m.value;
  }
  return container;
}

TEST(PatchName, ChecksumInUppercaseHex) {
  EXPECT_EQ(PatchName(0x1A2B3C), "C001A2B3C.ptc");
  EXPECT_EQ(PatchName(0), "C00000000.ptc");
}

TEST(ReadPatchTrailer, UnalignedLittleEndianFields) {
  TempDir dir;
  std::string container = Container(std::string(10, 'b'), 0x11223344);
  // The 10 body bytes put the trailer at the odd-sized offset 10. Its first 8 bytes become two
  // words, lowest byte first: 01 02 03 04 reads as 0x04030201. The checksum behind them stays as
  // Container wrote it.
  container.replace(10, 8, "\x01\x02\x03\x04\xA1\xB2\xC3\xD4", 8);
  WriteFileBytes(dir.Join("c.ptc"), container);
  PatchTrailer trailer = ReadPatchTrailer(dir.Join("c.ptc"));
  EXPECT_EQ(trailer.header_word1, 0x04030201u);
  EXPECT_EQ(trailer.header_word2, 0xD4C3B2A1u);
  EXPECT_EQ(trailer.NewFileCrc, 0x11223344u);
  EXPECT_EQ(trailer.FormatVersion, 1);
  EXPECT_EQ(trailer.Signature, kPatchSignature);
}

TEST(ReadPatchTrailer, SmallContainerHasNoTrailer) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, 1024u}) {
    // At 1024 bytes this is a full trailer with a good version and signature, yet without a body
    // byte before it the fields must still come back as zero.
    std::string bytes = Container("").substr(0, size);
    WriteFileBytes(dir.Join("c.ptc"), bytes);
    PatchTrailer trailer = ReadPatchTrailer(dir.Join("c.ptc"));
    EXPECT_EQ(trailer.FormatVersion, 0) << size;
    EXPECT_EQ(trailer.Signature, 0u) << size;
  }
}

TEST(ReadPatchTrailer, UnopenableContainerThrowsNamingIt) {
  TempDir dir;
  // A folder cannot be opened for writing, even by an administrator; a pipe or a device
  // is no container and must not make the check wait.
  std::vector<std::string> paths = testing::MakeSpecialFiles(dir);
  paths.push_back(dir.Join("missing.ptc"));
  paths.push_back(dir.path());
  for (const std::string& path : paths) {
    // The time limit turns a read that waits on a pipe into a failed check instead of a hung test
    // run. True means a QuilletError that names the path; returning normally counts as false.
    EXPECT_EQ(testing::RunBounded([&] {
                try {
                  ReadPatchTrailer(path);
                } catch (const QuilletError& e) {
                  return std::string(e.what()).find(path) != std::string::npos;
                }
                return false;
              }),
              testing::BoundedResult::kTrue)
        << path;
  }
}

struct ValidityCase {
  const char* name;
  std::string container;
  bool valid;
};

TEST(CheckPatch, ValidityAndWhatIsLeftInTheWorkFile) {
  const std::string body(3000, '\xAA');
  std::string garbage_rest = Container("x");
  for (std::size_t i = 1; i < garbage_rest.size(); ++i) {
    // The body is the single byte at index 0, so trailer offsets 12 to 16, the version and the
    // four signature bytes, sit at indexes 13 to 17 and are spared.
    if (i < 13 || i > 17) garbage_rest[i] = static_cast<char>(i * 7);
  }
  // The last two cases move the place where the trailer is looked for. Cut to 3500 bytes, the last
  // 1024 start inside the body at 2476, and the version byte read there is AA. With one byte
  // appended everything shifts by one, and the version read is the first signature byte, 03.
  const ValidityCase cases[] = {
      {"valid", Container(body), true},
      {"1025 bytes", Container("z"), true},
      {"other trailer bytes do not matter", garbage_rest, true},
      {"empty", "", false},
      {"1024 bytes, signature and all", Container(""), false},
      {"version 2", Mutate(Container(body), {{12, 2}}), false},
      {"version 0", Mutate(Container(body), {{12, 0}}), false},
      {"signature byte 13", Mutate(Container(body), {{13, 0x04}}), false},
      {"signature byte 16", Mutate(Container(body), {{16, '\xDF'}}), false},
      {"signature big-endian", Mutate(Container(body), {{13, '\xDE'}, {14, 1}, {15, 2}, {16, 3}}), false},
      {"truncated", Container(body).substr(0, 3500), false},
      {"one byte appended", Container(body) + "!", false},
  };
  TempDir dir;
  for (const ValidityCase& c : cases) {
    WriteFileBytes(dir.Join("C00000001.ptc"), c.container);
    // An earlier, longer work file must not shine through.
    WriteFileBytes(dir.Join("work/temppatchfile.tmp"), std::string(9000, 'w'));
    bool shown = false;
    bool valid = CheckPatch(dir.Join("C00000001.ptc"), dir.Join("work/"),
                            [&](const std::string&) { shown = true; });
    EXPECT_EQ(valid, c.valid) << c.name;
    // The callback is for a missing container; an invalid one is told by the return value alone.
    EXPECT_FALSE(shown) << c.name;
    std::string left = ReadFileBytes(dir.Join("work/temppatchfile.tmp"));
    // Only a valid container loses its trailer in the work file: 4024 bytes leave 3000. A refused
    // one stays there whole.
    std::string expected = c.valid ? c.container.substr(0, c.container.size() - kTrailerSize) : c.container;
    EXPECT_TRUE(left == expected) << c.name << ": work file of " << left.size() << " bytes";
    EXPECT_EQ(ReadFileBytes(dir.Join("C00000001.ptc")), c.container) << c.name << ": container changed";
  }
}

TEST(CheckPatch, MissingContainerShowsTheDialogAndCopiesNothing) {
  TempDir dir;
  std::vector<std::string> shown;
  const std::string path = dir.Join("C12345678.ptc");
  EXPECT_FALSE(CheckPatch(path, dir.path(), [&](const std::string& m) { shown.push_back(m); }));
  EXPECT_EQ(shown, std::vector<std::string>{"File does not exist [" + path + "]"});
  EXPECT_FALSE(std::filesystem::exists(dir.Join("temppatchfile.tmp")));
}

TEST(CheckPatch, IoFailuresThrowNamingTheFile) {
  TempDir dir;
  WriteFileBytes(dir.Join("c.ptc"), Container("abc"));
  std::filesystem::create_directory(dir.Join("folder.ptc"));
  // In the first case the work file cannot be created, in the second the container exists but is a
  // folder, so it is an error and not the missing-file message.
  struct Case {
    std::string container, work_folder, named;
  } cases[] = {
      {dir.Join("c.ptc"), dir.Join("no/such/"), dir.Join("no/such/temppatchfile.tmp")},
      {dir.Join("folder.ptc"), dir.path(), dir.Join("folder.ptc")},
  };
  for (const Case& c : cases) {
    try {
      CheckPatch(c.container, c.work_folder, [](const std::string&) {});
      ADD_FAILURE() << "no error for " << c.named;
    } catch (const QuilletError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.named + "\""), std::string::npos) << e.what();
    }
  }
  // No half copy is left behind to be taken for a patch.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("temppatchfile.tmp")));
}

TEST(VerifyPatchedFile, ComparesWithTheContainersChecksum) {
  TempDir dir;
  const std::string content = "the new quillet.exe";
  const std::uint32_t crc = Crc32Update(0, content.data(), content.size());
  WriteFileBytes(dir.Join("new.exe"), content);
  WriteFileBytes(dir.Join("empty.exe"), "");
  WriteFileBytes(dir.Join("right.ptc"), Container("b", crc));
  // A single differing bit must be enough to refuse the file.
  WriteFileBytes(dir.Join("wrong.ptc"), Container("b", crc ^ 1));
  // The checksum of no bytes is 0, so this container matches the empty file. It also catches a
  // missing file being taken for an empty one.
  WriteFileBytes(dir.Join("zero.ptc"), Container("b", 0));
  struct Case {
    const char* new_file;
    const char* container;
    bool verified;
  } cases[] = {
      {"new.exe", "right.ptc", true},
      {"new.exe", "wrong.ptc", false},
      {"empty.exe", "zero.ptc", true},
      // A new file that cannot be read is never the promised one, whatever its checksum.
      {"missing.exe", "zero.ptc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyPatchedFile(dir.Join(c.new_file), dir.Join(c.container)), c.verified)
        << c.new_file << " against " << c.container;
  }
  // A missing new file is a plain false, but without the container there is no checksum to compare
  // with, so that throws.
  EXPECT_THROW(VerifyPatchedFile(dir.Join("new.exe"), dir.Join("missing.ptc")), QuilletError);
}

}  // namespace
}  // namespace quillet
