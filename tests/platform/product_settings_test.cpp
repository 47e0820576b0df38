/*
 * Reads and writes the product's settings in a Wine user.reg hive and checks what comes back,
 * first through WineProductSettings and then through the parser FindRegistryValue alone. The
 * fixture tests start from a fresh copy of user.reg in a temporary prefix, while the others build
 * their own hive or pass hive text in memory. Absent data reads as empty text, whereas a value of
 * another type throws. The writer tests go the other way round, storing values with
 * WriteProductSettingsFile and reading them back.
 */
#include "platform/product_settings_wine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/quillet_error.h"
#include "platform/wine_registry.h"
#include "tests/support/temp_dir.h"
#include "tools/wine_writers.h"

namespace quillet {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Reads the source file anew at each call, so a comparison with it is not misled by changes to the
// copy in a prefix.
std::string FixtureUserReg() {
  return ReadFileBytes(std::string(QUILLET_SOURCE_DIR) + "/tests/platform/fixtures/user.reg");
}

// A prefix whose user.reg is the fixture written as Wine writes it.
class ProductSettingsTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test may overwrite its hive or change its mode
  // without affecting the others.
  void SetUp() override { WriteFileBytes(prefix_.Join("user.reg"), FixtureUserReg()); }
  TempDir prefix_;
};

TEST_F(ProductSettingsTest, ReadsTextValuesOfTheProductKey) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Expected texts are UTF-8. Names match without regard to case, the empty name stands for the
  // key's default value, and text with an embedded NUL ends there. Two literals are split, as in
  // "\x1b" "f", because a hex escape would otherwise take the following letter as another digit.
  const Case cases[] = {
      {"regpath", "C:\\Program Files\\Tobrin's Quillet\\quillet2.exe"},
      {"REGPATH", "C:\\Program Files\\Tobrin's Quillet\\quillet2.exe"},
      {"path", "%ProgramFiles%\\Tobrin's Quillet\\quillet.exe"},  // str(2): is text
      {"port", "8080"},
      {"proxyPass", "p\"w\\d\xc3\xa9\xe2\x82\xac\t!"},
      {"escapes", "a\nb\rc\td\ae\x1b" "f\\gAB"},
      {"Embedded Nul", "before"},
      {"Utf8", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"Surrogates", "\xf0\x9f\x98\x80 \xef\xbf\xbdx"},
      {"Expand Hex", "C:\\x"},  // text Wine wrote as bytes
      {"Wide", "AB"},           // the same without a terminator
      {"", "default text"},
      {"missing", ""},
      {"Broken", ""},  // a line Wine could not load either
      {"sTimeFormat", ""},  // belongs to another key
  };
  WineProductSettings settings(prefix_.path());
  for (const Case& c : cases) {
    EXPECT_EQ(settings.ReadText(c.name), c.expected) << c.name;
  }
}

TEST_F(ProductSettingsTest, OtherTypesFailNamingTheValue) {
  WineProductSettings settings(prefix_.path());
  // The quotes are part of the search, so the message must hold "Long" as a quoted name and not
  // merely the word.
  for (const char* name : {"Counter", "Blob", "List", "Long", "QWord"}) {
    try {
      settings.ReadText(name);
      ADD_FAILURE() << name << " was read as text";
    } catch (const QuilletError& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("\"") + name + "\""),
                std::string::npos)
          << error.what();
    }
  }
}

TEST(ProductSettingsMissingTest, MissingPrefixFileOrKeyReadsEmpty) {
  TempDir dir;
  // Three levels may be absent, and each gives empty text instead of an error: the prefix folder,
  // user.reg inside it, and the product's key inside that.
  EXPECT_EQ(WineProductSettings(dir.Join("no-prefix")).ReadText("regpath"), "");
  EXPECT_EQ(WineProductSettings(dir.path()).ReadText("regpath"), "");  // no user.reg

  // Four backslashes here are two in the file, which is how a hive escapes one. The foreign key
  // holds a "regpath" too, so a search that ignored the key would return "x".
  WriteFileBytes(dir.Join("user.reg"),
                 "WINE REGISTRY Version 2\n\n[Software\\\\Other] 1\n\"regpath\"=\"x\"\n");
  EXPECT_EQ(WineProductSettings(dir.path()).ReadText("regpath"), "");

  // Wine does not load a file without its header.
  WriteFileBytes(dir.Join("user.reg"),
                 "[Software\\\\MarnholdLabs\\\\TobrinsQuillet\\\\data] 1\n\"regpath\"=\"x\"\n");
  EXPECT_EQ(WineProductSettings(dir.path()).ReadText("regpath"), "");
}

TEST_F(ProductSettingsTest, ReadingLeavesTheFileAsItWas) {
  const std::string path = prefix_.Join("user.reg");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  WineProductSettings settings(prefix_.path());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(settings.ReadText("regpath").empty());
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(ReadFileBytes(path), FixtureUserReg());
  // The same inode rules out a new file renamed over the old one, and the same modification time
  // rules out rewriting identical bytes in place. Comparing the contents alone would notice
  // neither.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ProductSettingsTest, EveryReadSeesTheCurrentFile) {
  WineProductSettings settings(prefix_.path());
  EXPECT_EQ(settings.ReadText("port"), "8080");
  WriteProductSettingsFile(prefix_.path(), {{"port", "3128"}});
  // The reader was made before the file changed, so a copy kept from construction or from the
  // first read would still give "8080".
  EXPECT_EQ(settings.ReadText("port"), "3128");
}

// Whether "regpath" reads as empty for this process, or, when it runs as root (which may
// write anything), for an unprivileged user in a child process. nullopt when the child
// could not be run.
std::optional<bool> RegpathReadsEmptyAsUser(const std::string& prefix) {
  // File modes do not hold root back, so only a process without root's rights can show their
  // effect directly.
  if (geteuid() != 0) return WineProductSettings(prefix).ReadText("regpath").empty();
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Status 2 is kept for this failure, apart from the answers 0 and 1.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    // The answer travels as the exit status, 0 for empty and 1 for text. _exit skips exit handlers
    // and the flushing of buffers copied from the parent, and keeps the child from running on into
    // the remaining tests.
    _exit(WineProductSettings(prefix).ReadText("regpath").empty() ? 0 : 1);
  }
  int status = 0;
  // A child ended by a signal has no exit status to read, so it counts as not run.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    return std::nullopt;
  }
  return WEXITSTATUS(status) == 0;
}

// A hive the user may only read counts as a missing key: the product's key is opened
// with full access.
TEST_F(ProductSettingsTest, HiveTheUserCannotWriteReadsEmpty) {
  const std::string path = prefix_.Join("user.reg");
  // The unprivileged child does not own these files: it needs 0755 to enter the folder and 0666 to
  // write the hive.
  ASSERT_EQ(chmod(prefix_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // An empty optional equals neither false nor true, so a child that could not run fails the test
  // instead of passing unnoticed. Reading text here first shows that the later empty result comes
  // from the mode alone.
  EXPECT_EQ(RegpathReadsEmptyAsUser(prefix_.path()), false) << "writable hive";
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(RegpathReadsEmptyAsUser(prefix_.path()), true) << "read-only hive";
}

TEST(ProductSettingsWriterTest, WhatTheWriterStoresReadsBackUnchanged) {
  TempDir prefix;
  // These need escaping or conversion on the way out and back: quotes, backslashes, line breaks,
  // control characters and characters outside ASCII. The text \x41 in "proxyUN" is a real
  // backslash and must not come back as "A".
  const std::vector<std::pair<std::string, std::string>> values = {
      {"regpath", "C:\\Program Files\\Tobrin's \"Quillet\"\\quillet2.exe"},
      {"proxy", "line one\nline two\r\tend"},
      {"proxyUN", "control \x01\x7f chars and 0x41\\x41"},
      {"proxyPass", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"port", ""},
  };
  WriteProductSettingsFile(prefix.path(), values);
  WineProductSettings settings(prefix.path());
  for (const auto& [name, value] : values) EXPECT_EQ(settings.ReadText(name), value) << name;
  // The writer's unrelated keys hold the same names; none of them may leak through.
  EXPECT_EQ(settings.ReadText("path"), "");
}

TEST(ProductSettingsWriterTest, WriterFailuresNameTheFile) {
  TempDir dir;
  // A plain file where a parent folder is needed makes creation fail even for root, which a
  // read-only folder would not.
  WriteFileBytes(dir.Join("plain-file"), "x");
  const std::string prefix = dir.Join("plain-file/prefix");
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the list needs one.
  for (auto write : {+[](const std::string& p) { WriteProductSettingsFile(p, {}); },
                     +[](const std::string& p) { MakeDriveC(p); }}) {
    try {
      write(prefix);
      ADD_FAILURE() << "no error";
    } catch (const QuilletError& error) {
      EXPECT_NE(std::string(error.what()).find(dir.Join("plain-file")), std::string::npos)
          << error.what();
    }
  }
  // Laying out drive C twice is fine.
  MakeDriveC(dir.path());
  EXPECT_NO_THROW(MakeDriveC(dir.path()));
}

// The parser on its own, for the details of the format.
TEST(FindRegistryValueTest, FormatDetails) {
  // The key is given with single backslashes, while the hive texts below hold them doubled.
  constexpr std::string_view kKey = "Software\\Test";
  struct Case {
    const char* what;
    std::string text;
    const char* name;
    std::optional<std::string> expected;
  };
  const std::string header = "WINE REGISTRY Version 2\n";
  // Later lines add to or replace earlier ones: "v" set to "a" and then "b" gives "b", yet "a"
  // from the first listing of a key survives its second listing. Octal escapes give character
  // codes, so \101\60 is 65 and 48, which is "A0". Malformed data counts as no value, not as an
  // error.
  const Case cases[] = {
      {"key names ignore case", header + "[software\\\\TEST] 1\n\"v\"=\"x\"\n", "V", "x"},
      {"the last copy of a value wins", header + "[Software\\\\Test] 1\n\"v\"=\"a\"\n\"v\"=\"b\"\n",
       "v", "b"},
      {"a key listed twice is one key",
       header + "[Software\\\\Test] 1\n\"a\"=\"1\"\n[Other] 1\n[Software\\\\Test] 2\n\"b\"=\"2\"\n",
       "a", "1"},
      {"Windows line ends", "WINE REGISTRY Version 2\r\n[Software\\\\Test] 1\r\n\"v\"=\"x\"\r\n", "v",
       "x"},
      {"byte order mark", "\xef\xbb\xbf" + header + "[Software\\\\Test] 1\n\"v\"=\"x\"\n", "v", "x"},
      {"escaped bracket in a key name",
       header + "[Software\\\\Test\\]] 1\n\"v\"=\"no\"\n[Software\\\\Test] 1\n\"w\"=\"x\"\n", "v",
       std::nullopt},
      {"continuation lines of another key are not value lines",
       header + "[Software\\\\Test] 1\n\"big\"=hex:00,\\\n  22,76,22,3d,22,78,22\n", "v",
       std::nullopt},
      {"a subkey's values are not the key's",
       header + "[Software\\\\Test\\\\Sub] 1\n\"v\"=\"x\"\n", "v", std::nullopt},
      {"default value as @", header + "[Software\\\\Test] 1\n@=\"d\"\n", "@", "d"},
      {"str: is plain text", header + "[Software\\\\Test] 1\n\"v\"=str:\"t\"\n", "v", "t"},
      {"octal escape", header + "[Software\\\\Test] 1\n\"v\"=\"\\101\\60\"\n", "v", "A0"},
      {"dangling escape at the end of a line", header + "[Software\\\\Test] 1\n\"v\"=\"x\\\n",
       "v", std::nullopt},
      {"malformed dword", header + "[Software\\\\Test] 1\n\"v\"=dword:zz\n", "v", std::nullopt},
      {"malformed hex", header + "[Software\\\\Test] 1\n\"v\"=hex:0g\n", "v", std::nullopt},
      {"unknown data", header + "[Software\\\\Test] 1\n\"v\"=what\n", "v", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<RegistryValue> value = FindRegistryValue(c.text, kKey, c.name);
    if (!c.expected) {
      EXPECT_FALSE(value.has_value()) << c.what;
    } else {
      // An ASSERT, because the lines after it dereference the optional.
      ASSERT_TRUE(value.has_value()) << c.what;
      EXPECT_TRUE(value->is_text) << c.what;
      EXPECT_EQ(value->text, *c.expected) << c.what;
    }
  }
}

TEST(FindRegistryValueTest, TruncatedFilesNeverReadOutside) {
  const std::string whole = FixtureUserReg();
  // Starts with an empty text and includes the whole one. The copies add up to about half the
  // square of the fixture's size, 8 MB for 4000 bytes, so a much larger fixture slows this test.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    // A buffer of exactly this length, so the sanitizers see any read past it.
    std::string prefix = whole.substr(0, length);
    (void)FindRegistryValue(prefix, "Software\\MarnholdLabs\\TobrinsQuillet\\data", "Long");
  }
}

}  // namespace
}  // namespace quillet
