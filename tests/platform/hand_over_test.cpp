/*
 * Checks the text form in which product settings are handed over. CollectHandOver reads them from
 * a ProductSettings, HandOverText and ParseHandOver turn them into text and back, and
 * HandedOverSettings then serves them by name. The tests cover that round trip, the exact reason
 * given for refusing a damaged text, and the rule that WriteHandOver does not replace a file.
 */
#include "platform/hand_over.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

class MapSettings : public ProductSettings {
 public:
  std::string ReadText(std::string_view name) override {
    if (name == "regpath") return "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe";
    // The percent sign, line break, equals sign and control byte would each upset a format of
    // name=value lines with percent escapes if they were written as they are.
    if (name == "proxyPass") return "p%ss\r\nword=\x01";
    return "";
  }
};

TEST(HandOverTest, EverySettingArrivesAsItWasRead) {
  MapSettings settings;
  const HandOver sent = CollectHandOver(settings);
  // One entry for each handed-over name, including those whose value is empty.
  ASSERT_EQ(sent.settings.size(), kHandedOverSettings.size());
  const HandOver received = ParseHandOver(HandOverText(sent));
  EXPECT_EQ(received.settings, sent.settings);

  // Read as the product's settings are: names without regard to case, "" when missing.
  HandedOverSettings handed(received.settings);
  EXPECT_EQ(handed.ReadText("REGPATH"), "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe");
  EXPECT_EQ(handed.ReadText("proxypass"), "p%ss\r\nword=\x01");
  EXPECT_EQ(handed.ReadText("proxy"), "");
  EXPECT_EQ(handed.ReadText("unknown"), "");
}

TEST(HandOverTest, TextsNotWrittenByThisProgramAreRefused) {
  // A valid first line, so that the cases built on it can fail only for what follows it.
  const std::string head = "quillet-updater-hand-over 2\n";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  // An escape is a percent sign and two upper-case hex digits, so "%4" is too short and "%0a" has
  // the wrong case.
  const Case cases[] = {
      {"empty", "", "it is empty"},
      // The form that also named a current folder, which is no longer used.
      {"the older form", "quillet-updater-hand-over 1\ncurrent-folder=C:\\\n",
       "it is not a hand-over of this program"},
      {"current folder", head + "current-folder=C:\\\n", "it names an unknown setting"},
      {"cut off", head + "regpath=C:\\q.exe", "its last line is cut off"},
      {"no value", head + "regpath\n", "a line has no value"},
      {"unknown setting", head + "command=calc.exe\n", "it names an unknown setting"},
      {"setting twice", head + "proxy=a\nproxy=b\n", "a setting is named twice"},
      {"bad escape", head + "proxy=%4\n", "a value is badly written"},
      {"lower-case escape", head + "proxy=%0a\n", "a value is badly written"},
      {"too long", head + "proxy=" + std::string(300 * 1024, 'x') + "\n", "it is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseHandOver(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const QuilletError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("The settings handed over are damaged: ") + c.why);
    }
  }
}

TEST(HandOverTest, TheFileIsWrittenAnewOnly) {
  testing::TempDir dir;
  MapSettings settings;
  const std::string path = dir.Join("hand-over.txt");
  WriteHandOver(path, CollectHandOver(settings));
  // The second hand-over is empty, so writing it would wipe out the first; the name being taken
  // has to be enough to refuse.
  EXPECT_THROW(WriteHandOver(path, HandOver{}), QuilletError) << "never written over";
}

}  // namespace
}  // namespace quillet
