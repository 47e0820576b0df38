// Computer information on Windows: the version and hardware descriptions the system keeps
// in the registry, and the memory status. Anything missing is left empty or 0.

#include <windows.h>

#include <charconv>
#include <string>

#include "platform/computer_info.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

constexpr const wchar_t* kWindowsVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Processor 0 speaks for the whole computer.
constexpr const wchar_t* kProcessorKey = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const wchar_t* kSystemKey = L"HARDWARE\\DESCRIPTION\\System";

// Asks twice: the first call gives the size in bytes, the second the text. A value that is
// missing, of another type or grown in between gives "".
std::string ReadText(const wchar_t* key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ, nullptr,
                   nullptr, &size) != ERROR_SUCCESS ||
      size == 0) {
    return "";
  }
  // One character more than the reported size, and zero-filled, so the search for the terminator
  // below must find one. A three-letter text with its terminator is 8 bytes and gets 5 characters.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ, nullptr,
                   text.data(), &size) != ERROR_SUCCESS) {
    return "";
  }
  // A list of texts (REG_MULTI_SZ) reads as its first entry.
  text.resize(text.find(L'\0'));
  return WideToUtf8(text);
}

// A value of another type than REG_DWORD counts as missing and gives 0.
DWORD ReadNumber(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return 0;
  }
  return value;
}

// "MM/DD/YYYY" or "MM/DD/YY", as firmware tables and the registry write BIOS dates.
void ParseBiosDate(const std::string& text, ComputerInfo& info) {
  int month = 0, day = 0, year = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // Reads a number at p and moves p behind it; on failure p stays where it is.
  auto number = [&](int& out) {
    auto [next, error] = std::from_chars(p, end, out);
    if (error != std::errc()) return false;
    p = next;
    return true;
  };
  // The order matters: p is compared with end before it is read, and each number leaves it at the
  // separator that must follow. Text after the year is ignored.
  if (!number(month) || p == end || *p++ != '/' || !number(day) || p == end || *p++ != '/' ||
      !number(year)) {
    return;
  }
  // Two-digit years turn over at 80: 79 becomes 2079, 80 becomes 1980.
  if (year < 100) year += year < 80 ? 2000 : 1900;
  if (month < 1 || month > 12 || day < 1 || day > 31) return;
  info.bios_year = year;
  info.bios_month = month;
  info.bios_day = day;
}

}  // namespace

ComputerInfo ReadComputerInfo() {
  ComputerInfo info;
  info.os_name = ReadText(kWindowsVersionKey, L"ProductName");
  info.service_pack = ReadText(kWindowsVersionKey, L"CSDVersion");
  info.cpu_mhz = ReadNumber(kProcessorKey, L"~MHz");
  info.cpu_vendor = ReadText(kProcessorKey, L"VendorIdentifier");
  info.cpu_name = ReadText(kProcessorKey, L"ProcessorNameString");
  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless the structure's size is set first.
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) info.total_memory = memory.ullTotalPhys;
  info.bios_name = ReadText(kBiosKey, L"BIOSVendor");
  info.bios_copyright = ReadText(kSystemKey, L"SystemBiosVersion");
  info.bios_extended = ReadText(kBiosKey, L"BIOSVersion");
  std::string date = ReadText(kBiosKey, L"BIOSReleaseDate");
  // The second place is tried only when the first gives no text, not when its date is malformed.
  if (date.empty()) date = ReadText(kSystemKey, L"SystemBiosDate");
  ParseBiosDate(date, info);
  return info;
}

}  // namespace quillet
