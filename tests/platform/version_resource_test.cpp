#include "platform/version_resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "tests/support/bounded_call.h"
#include "tests/support/temp_dir.h"
#include "tools/wine_writers.h"

namespace quillet {
namespace {

// The backend this build ships.
VersionResources& Backend() {
  static const std::unique_ptr<VersionResources> backend = MakeNativeVersionResources();
  return *backend;
}

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

std::string Fixture(const std::string& name) {
  return std::string(QUILLET_SOURCE_DIR) + "/tests/platform/fixtures/" + name;
}

std::optional<std::string> FromBytes(const std::string& bytes) {
  return FileVersionStringFromImage(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size());
}

// Files linked by the mingw-w64 toolchain (tests/platform/fixtures/make_pe_fixtures.sh).
TEST(FileVersionStringTest, ReadsFilesMadeByARealToolchain) {
  struct Case {
    const char* file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // The first translation names the second table.
      {"pe64_two_translations.exe", "3.1.4.1"},
      {"pe32_lowercase_key.exe", "2.5.0.17"},
      {"pe32_unicode_text.exe", "1.0 \xce\xb2\xe2\x82\xac"},
      {"pe64_no_file_version.exe", ""},
      {"pe32_no_translation.exe", ""},
      {"pe64_other_resource.exe", std::nullopt},
      {"pe64_no_resource.exe", std::nullopt},
      {"pe32_no_resource.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Backend().FileVersionString(Fixture(c.file)), c.expected) << c.file;
  }
}

TEST(FileVersionStringTest, NoFileOrNotAPeFileGivesNothing) {
  TempDir dir;
  WriteFileBytes(dir.Join("text.exe"), "MZ but nothing more");
  WriteFileBytes(dir.Join("empty.exe"), "");
  EXPECT_EQ(Backend().FileVersionString(dir.Join("missing.exe")), std::nullopt);
  EXPECT_EQ(Backend().FileVersionString(dir.Join("text.exe")), std::nullopt);
  EXPECT_EQ(Backend().FileVersionString(dir.Join("empty.exe")), std::nullopt);
  EXPECT_EQ(Backend().FileVersionString(dir.path()), std::nullopt);
}

// The installed executable named by the settings may be anything: a pipe must not block
// the open, nor may a device be read.
TEST(FileVersionStringTest, PipesAndDevicesGiveNothingWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.Join("pipe.exe").c_str(), 0600), 0);
  for (const std::string& path : {dir.Join("pipe.exe"), std::string("/dev/zero")}) {
    EXPECT_EQ(testing::RunBounded([&] { return !Backend().FileVersionString(path).has_value(); }),
              testing::BoundedResult::kTrue)
        << path;
  }
}

TEST(FileVersionStringTest, ReadsTheWritersFiles) {
  for (bool pe32_plus : {false, true}) {
    EXPECT_EQ(FromBytes(MakePeWithVersion("4.0.2.11", pe32_plus)), "4.0.2.11") << pe32_plus;
    EXPECT_EQ(FromBytes(MakePeWithVersion("", pe32_plus)), "") << pe32_plus;
    EXPECT_EQ(FromBytes(MakePeWithVersion("1.2 \xc3\xa9t\xc3\xa9", pe32_plus)),
              "1.2 \xc3\xa9t\xc3\xa9")
        << pe32_plus;
    EXPECT_EQ(FromBytes(MakePeWithVersion(std::nullopt, pe32_plus)), std::nullopt) << pe32_plus;
  }
}

// Byte offsets of the writer's layout that the corruption cases aim at.
std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

void PutU32At(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

TEST(FileVersionStringTest, OffsetsPointingOutsideTheFileAreRefused) {
  const std::string good = MakePeWithVersion("7.7.7.7");
  const std::size_t pe = U32At(good, 0x3c);
  const std::size_t optional = pe + 24;
  const std::size_t resource_directory = optional + 96 + 2 * 8;
  const std::size_t section = optional + 224;
  const std::size_t rsrc = U32At(good, section + 20);
  const std::size_t data_entry = rsrc + 3 * 24;

  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"PE header offset past the end", 0x3c, 0xfffffff0u},
      {"too many sections", pe + 6, 0x0000ffffu},
      {"optional header size past the end", pe + 20, 0x0001ffffu},
      {"resource address outside every section", resource_directory, 0x7fff0000u},
      {"section file offset past the end", section + 20, 0xfffff000u},
      {"directory entry count past the section", rsrc + 12, 0xffff0000u},
      {"version data address outside the section", data_entry, 0x00ff0000u},
      {"version data size past the section", data_entry + 4, 0x00100000u},
      {"subdirectory offset past the section", rsrc + 20, 0x80fffff0u},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    PutU32At(bad, c.offset, c.value);
    EXPECT_EQ(FromBytes(bad), std::nullopt) << c.what;
  }
}

TEST(FileVersionStringTest, DamageInsideTheResourceReadsAsEmpty) {
  const std::string good = MakePeWithVersion("7.7.7.7");
  const std::size_t section = U32At(good, 0x3c) + 24 + 224;
  const std::size_t info = U32At(good, section + 20) + 3 * 24 + 16;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
  };
  const Case cases[] = {
      {"root block longer than the resource", info, 0xfff0},
      {"root block shorter than its header", info, 4},
      {"root block without room for its key", info, 8},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.offset] = static_cast<char>(c.value & 0xff);
    bad[c.offset + 1] = static_cast<char>(c.value >> 8);
    EXPECT_EQ(FromBytes(bad), "") << c.what;
  }
}

TEST(FileVersionStringTest, TruncatedAndScrambledFilesNeverReadOutside) {
  // Each prefix sits in a buffer of its own size, so a read past it is caught by the
  // sanitizers of the checked build.
  for (const char* name : {"pe64_two_translations.exe", "pe32_lowercase_key.exe"}) {
    const std::string whole = ReadFileBytes(Fixture(name));
    ASSERT_FALSE(whole.empty());
    for (std::size_t length = 0; length < whole.size(); ++length) {
      std::string prefix = whole.substr(0, length);
      std::optional<std::string> version = FromBytes(prefix);
      if (version) {
        EXPECT_LE(version->size(), 64u);
      }
    }
  }
  std::mt19937 random(20240612);
  const std::string good = MakePeWithVersion("5.6.7.8", true);
  for (int round = 0; round < 2000; ++round) {
    std::string bad = good;
    for (int flips = 0; flips < 4; ++flips) {
      bad[random() % bad.size()] = static_cast<char>(random());
    }
    (void)FromBytes(bad);
  }
}

}  // namespace
}  // namespace quillet
