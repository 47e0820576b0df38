// Computer information on Windows against what the system tells by other ways: the
// processor's own name for itself, and under Wine the Linux facts Wine took the rest from
// (/proc and /sys, through drive Z:). On Windows the memory and firmware would be
// compared with msinfo32's summary by hand.

#include <cpuid.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/computer_info.h"

namespace quillet {
namespace {

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A Linux file seen through Wine's drive Z:; nullopt when it is not there.
std::optional<std::string> ReadLinuxFile(std::string unix_path) {
  for (char& c : unix_path) {
    if (c == '/') c = '\\';
  }
  std::ifstream in("Z:" + unix_path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// The first "name : value" line of a Linux list such as /proc/meminfo.
std::string Field(const std::string& list, const std::string& name) {
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && Trimmed(line.substr(0, colon)) == name) {
      return Trimmed(line.substr(colon + 1));
    }
  }
  return "";
}

TEST(Win32ComputerInfoTest, SystemAndMemory) {
  const ComputerInfo info = ReadComputerInfo();
  EXPECT_NE(info.os_name.find("Windows"), std::string::npos) << info.os_name;
  EXPECT_TRUE(info.service_pack.empty() || info.service_pack.starts_with("Service Pack"))
      << info.service_pack;
  ASSERT_GT(info.total_memory, 64ull << 20);
  if (!UnderWine()) return;
  const std::optional<std::string> meminfo = ReadLinuxFile("/proc/meminfo");
  ASSERT_TRUE(meminfo.has_value());
  // "MemTotal:  24683548 kB", give or take Wine's rounding to pages.
  const std::string total = Field(*meminfo, "MemTotal");
  const std::uint64_t linux_bytes = std::stoull(total) * 1024;
  const std::uint64_t difference = info.total_memory > linux_bytes
                                       ? info.total_memory - linux_bytes
                                       : linux_bytes - info.total_memory;
  EXPECT_LT(difference, 1ull << 20) << info.total_memory << " against " << total;
}

// Windows (and Wine) name the processor as the processor names itself.
TEST(Win32ComputerInfoTest, ProcessorAsItNamesItself) {
  unsigned int registers[12] = {};
  __get_cpuid(0, &registers[0], &registers[1], &registers[2], &registers[3]);
  // The vendor text is in EBX, EDX, ECX.
  const std::string vendor = std::string(reinterpret_cast<const char*>(&registers[1]), 4) +
                             std::string(reinterpret_cast<const char*>(&registers[3]), 4) +
                             std::string(reinterpret_cast<const char*>(&registers[2]), 4);
  std::string brand;
  for (unsigned int leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    __get_cpuid(leaf, &registers[0], &registers[1], &registers[2], &registers[3]);
    brand.append(reinterpret_cast<const char*>(registers), 16);
  }
  brand.resize(brand.find('\0') == std::string::npos ? brand.size() : brand.find('\0'));

  const ComputerInfo info = ReadComputerInfo();
  EXPECT_GT(info.cpu_mhz, 0);
  EXPECT_EQ(info.cpu_vendor, vendor);
  EXPECT_EQ(Trimmed(info.cpu_name), Trimmed(brand));
}

// The firmware's vendor, version and date where the machine has them, and nothing made
// up where it has none (a virtual machine without firmware tables).
TEST(Win32ComputerInfoTest, BiosAsTheFirmwareTablesGiveIt) {
  if (!UnderWine()) GTEST_SKIP() << "compared with Linux's firmware tables under Wine only";
  const ComputerInfo info = ReadComputerInfo();
  const std::optional<std::string> vendor = ReadLinuxFile("/sys/class/dmi/id/bios_vendor");
  const std::optional<std::string> version = ReadLinuxFile("/sys/class/dmi/id/bios_version");
  const std::optional<std::string> date = ReadLinuxFile("/sys/class/dmi/id/bios_date");
  EXPECT_EQ(info.bios_name, Trimmed(vendor.value_or("")));
  EXPECT_EQ(info.bios_extended, Trimmed(version.value_or("")));
  if (date && Trimmed(*date).size() == 10) {  // "MM/DD/YYYY"
    const std::string text = Trimmed(*date);
    EXPECT_EQ(info.bios_month, std::stoi(text.substr(0, 2)));
    EXPECT_EQ(info.bios_day, std::stoi(text.substr(3, 2)));
    EXPECT_EQ(info.bios_year, std::stoi(text.substr(6, 4)));
  } else {
    EXPECT_EQ(info.bios_year, 0);
    EXPECT_EQ(info.bios_month, 0);
    EXPECT_EQ(info.bios_day, 0);
  }
}

}  // namespace
}  // namespace quillet
