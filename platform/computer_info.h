#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// A description of the computer for the feedback e-mail. Values that cannot be read are
// empty or 0; reading never fails.
struct ComputerInfo {
  std::string os_name;          // product name of the operating system
  std::string service_pack;     // on Linux: the kernel release
  std::int64_t cpu_mhz = 0;
  std::string cpu_vendor;
  std::string cpu_name;
  std::uint64_t total_memory = 0;  // bytes
  std::string bios_name;       // on Linux: the BIOS vendor
  std::string bios_copyright;  // on Linux: empty, firmware tables carry no such text
  std::string bios_extended;   // on Linux: the BIOS version
  int bios_year = 0;  // 0 when unknown
  int bios_month = 0;
  int bios_day = 0;
};

ComputerInfo ReadComputerInfo();

// The same, reading the system's files below `root` instead of "/" (for tests).
ComputerInfo ReadComputerInfoUnder(const std::string& root);

}  // namespace quillet
