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
    if (name == "proxyPass") return "p%ss\r\nword=\x01";
    return "";
  }
};

TEST(HandOverTest, EverySettingArrivesAsItWasRead) {
  MapSettings settings;
  const HandOver sent = CollectHandOver(settings, "C:\\Users\\\xc3\xa9mile\\Downloads\\");
  ASSERT_EQ(sent.settings.size(), kHandedOverSettings.size());
  const HandOver received = ParseHandOver(HandOverText(sent));
  EXPECT_EQ(received.settings, sent.settings);
  EXPECT_EQ(received.current_folder, sent.current_folder);

  // Read as the product's settings are: names without regard to case, "" when missing.
  HandedOverSettings handed(received.settings);
  EXPECT_EQ(handed.ReadText("REGPATH"), "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe");
  EXPECT_EQ(handed.ReadText("proxypass"), "p%ss\r\nword=\x01");
  EXPECT_EQ(handed.ReadText("proxy"), "");
  EXPECT_EQ(handed.ReadText("unknown"), "");
}

TEST(HandOverTest, TextsNotWrittenByThisProgramAreRefused) {
  const std::string head = "quillet-updater-hand-over 1\ncurrent-folder=C:\\Temp\\\n";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"empty", "", "it is empty"},
      {"another first line", "quillet-updater-hand-over 2\ncurrent-folder=C:\\\n",
       "it is not a hand-over of this program"},
      {"cut off", head + "regpath=C:\\q.exe", "its last line is cut off"},
      {"no value", head + "regpath\n", "a line has no value"},
      {"unknown setting", head + "command=calc.exe\n", "it names an unknown setting"},
      {"setting twice", head + "proxy=a\nproxy=b\n", "a setting is named twice"},
      {"folder twice", head + "current-folder=D:\\\n", "the current folder is named twice"},
      {"no folder", "quillet-updater-hand-over 1\nregpath=x\n", "it names no current folder"},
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

TEST(HandOverTest, TakingTheFileRemovesItWhateverItHolds) {
  testing::TempDir dir;
  MapSettings settings;
  const std::string path = dir.Join("hand-over.txt");
  WriteHandOver(path, CollectHandOver(settings, "C:\\Temp\\"));
  EXPECT_THROW(WriteHandOver(path, HandOver{}), QuilletError) << "never written over";
  EXPECT_EQ(TakeHandOver(path).current_folder, "C:\\Temp\\");
  EXPECT_FALSE(PathExists(path));

  {
    File damaged = File::Open(path, FileMode::kCreateNew, "Cannot create");
    damaged.Write("garbage\n", 8);
    damaged.Close();
  }
  EXPECT_THROW(TakeHandOver(path), QuilletError);
  EXPECT_FALSE(PathExists(path));
  EXPECT_THROW(TakeHandOver(path), QuilletError) << "gone";
}

}  // namespace
}  // namespace quillet
