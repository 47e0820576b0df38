/*
 * The tests lay out small trees in a temporary directory and have ReadComputerInfoUnder take that
 * directory as the system root, so the results do not depend on the machine. The fields are then
 * compared one by one, with an empty string or 0 standing for a value that could not be read. The
 * last test instead reads the running system through ReadComputerInfo and checks it against uname.
 */
#include "platform/computer_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

// Lays out `files` (path below the root → content) as a system tree.
void MakeTree(const TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    // Writing needs the parent folder to be there. Files that share one, like the three BIOS
    // files, are fine, since creating an existing directory is no error.
    std::filesystem::create_directories(std::filesystem::path(dir.Join(path)).parent_path());
    WriteFileBytes(dir.Join(path), content);
  }
}

// The two processors differ in vendor, name and clock, so a reader that let later entries
// overwrite the first would be caught: it would report 3400 MHz.
const char kX86CpuInfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
    "model name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\ncpu MHz\t\t: 1799.507\n\n"
    "processor\t: 1\nvendor_id\t: OtherVendor\nmodel name\t: Other\ncpu MHz\t\t: 3400.000\n";

TEST(ComputerInfoTest, ReadsTheSystemFiles) {
  TempDir dir;
  MakeTree(dir, {
                    {"etc/os-release",
                     "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                     "(bookworm)\"\nID=debian\n"},
                    {"proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"},
                    {"proc/cpuinfo", kX86CpuInfo},
                    {"proc/meminfo", "MemTotal:       16318412 kB\nMemFree:  1 kB\n"},
                    {"sys/class/dmi/id/bios_vendor", "LENOVO\n"},
                    {"sys/class/dmi/id/bios_version", "N23ET83W (1.58 )\n"},
                    {"sys/class/dmi/id/bios_date", "07/22/2022\n"},
                });
  const ComputerInfo info = ReadComputerInfoUnder(dir.path());
  EXPECT_EQ(info.os_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info.service_pack, "6.1.0-18-amd64");
  // The clock is rounded, not cut off: 1799.507 becomes 1800, where truncation would give 1799.
  EXPECT_EQ(info.cpu_mhz, 1800);
  EXPECT_EQ(info.cpu_vendor, "GenuineIntel");
  EXPECT_EQ(info.cpu_name, "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  // The file counts in units of 1024 bytes. The product, 16710053888, does not fit in 32 bits,
  // hence the ull.
  EXPECT_EQ(info.total_memory, 16318412ull * 1024);
  EXPECT_EQ(info.bios_name, "LENOVO");
  EXPECT_EQ(info.bios_copyright, "");
  EXPECT_EQ(info.bios_extended, "N23ET83W (1.58 )");
  // The file has the month first: 07/22/2022 is month 7, day 22.
  EXPECT_EQ(info.bios_year, 2022);
  EXPECT_EQ(info.bios_month, 7);
  EXPECT_EQ(info.bios_day, 22);
}

TEST(ComputerInfoTest, MissingFilesLeaveEmptyValues) {
  TempDir dir;
  const ComputerInfo info = ReadComputerInfoUnder(dir.path());
  EXPECT_EQ(info.os_name, "");
  EXPECT_EQ(info.service_pack, "");
  EXPECT_EQ(info.cpu_mhz, 0);
  EXPECT_EQ(info.cpu_vendor, "");
  EXPECT_EQ(info.total_memory, 0u);
  EXPECT_EQ(info.bios_name, "");
  EXPECT_EQ(info.bios_year, 0);
}

TEST(ComputerInfoTest, OperatingSystemNameVariants) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* os_name;
  };
  // A quoted value loses its quotes, and inside double quotes the escaping backslashes go too. The
  // file under usr/lib is read when etc has none. In the last row the commented-out name must not
  // count, and the final line must be read although no newline ends it.
  const Case cases[] = {
      {"only NAME", {{"etc/os-release", "NAME=Fedora\nVERSION_ID=40\n"}}, "Fedora"},
      {"single quotes", {{"etc/os-release", "PRETTY_NAME='Arch Linux'\n"}}, "Arch Linux"},
      {"escapes in double quotes",
       {{"etc/os-release", "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n"}},
       "Say \"hi\" $HOME"},
      {"fallback file", {{"usr/lib/os-release", "PRETTY_NAME=\"openSUSE Tumbleweed\"\n"}},
       "openSUSE Tumbleweed"},
      {"comment and no equals",
       {{"etc/os-release", "# PRETTY_NAME=\"no\"\ngarbage\nNAME=Yes"}},
       "Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row keeps an earlier etc/os-release from hiding the fallback file.
    TempDir dir;
    MakeTree(dir, c.files);
    EXPECT_EQ(ReadComputerInfoUnder(dir.path()).os_name, c.os_name);
  }
}

TEST(ComputerInfoTest, ProcessorClockFallsBackToCpufreq) {
  TempDir dir;
  // This cpuinfo has no "cpu MHz" line, and BogoMIPS must not be taken for one. The cpufreq file
  // counts in kHz: 1800000 / 1000 = 1800.
  MakeTree(dir, {{"proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n"},
                 {"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1800000\n"}});
  EXPECT_EQ(ReadComputerInfoUnder(dir.path()).cpu_mhz, 1800);
}

TEST(ComputerInfoTest, MalformedValuesReadAsUnknown) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
  };
  // The memory figure of twenty nines is above the largest 64-bit value, about 1.8e19, and must
  // give 0 rather than a wrapped or clamped number.
  const Case cases[] = {
      {"date with dashes", {{"sys/class/dmi/id/bios_date", "2022-07-22\n"}}},
      {"month 13", {{"sys/class/dmi/id/bios_date", "13/01/2022\n"}}},
      {"letters in the date", {{"sys/class/dmi/id/bios_date", "0x/01/2022\n"}}},
      {"clock not a number", {{"proc/cpuinfo", "processor : 0\ncpu MHz : fast\n"}}},
      {"memory not a number", {{"proc/meminfo", "MemTotal: lots kB\n"}}},
      {"memory absurdly large", {{"proc/meminfo", "MemTotal: 99999999999999999999 kB\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeTree(dir, c.files);
    const ComputerInfo info = ReadComputerInfoUnder(dir.path());
    // A date is taken whole or not at all: "13/01/2022" leaves day and year at 0 too. The fields a
    // row does not aim at are 0 because their files are missing.
    EXPECT_EQ(info.bios_year, 0);
    EXPECT_EQ(info.bios_month, 0);
    EXPECT_EQ(info.bios_day, 0);
    EXPECT_EQ(info.cpu_mhz, 0);
    EXPECT_EQ(info.total_memory, 0u);
  }
}

TEST(ComputerInfoTest, ThisComputer) {
  const ComputerInfo info = ReadComputerInfo();
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(info.service_pack, names.release);
  EXPECT_GT(info.total_memory, 0u);
  EXPECT_FALSE(info.os_name.empty()) << "no os-release on this system";
}

}  // namespace
}  // namespace quillet
