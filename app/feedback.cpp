/*
 * Builds the feedback text as plain lines, then packs such lines into a mail address. Escaping
 * waits for the second step, so the lines themselves stay readable and must not be escaped
 * beforehand.
 */
#include "app/feedback.h"

#include "upgrade/crc32.h"

namespace quillet {

// Both checksums carry the same label, so only their order tells them apart: regpath first, then
// path. Empty facts keep their label and blanks.
std::vector<std::string> FeedbackLines(const FeedbackFacts& facts) {
  const ComputerInfo& computer = facts.computer;
  return {
      "Please send us your feedback!",
      "What do you like about Tobrins Quillet?",
      "",
      "",
      "What don't you like about it?",
      "",
      "",
      "What would you like to improve?",
      "",
      "",
      "Can we use your comments on our web site?",
      "",
      "",
      "Quillet Information:",
      "CRC32: " + Crc32Hex(facts.regpath_crc),
      "CRC32: " + Crc32Hex(facts.path_crc),
      "",
      "Computer Information:",
      "OS: " + computer.os_name + " " + computer.service_pack,
      "CPU: " + std::to_string(computer.cpu_mhz) + " MHz " + computer.cpu_vendor + " " +
          computer.cpu_name,
      "RAM: " + std::to_string(computer.total_memory),
      "BIOS: " + computer.bios_name + " " + computer.bios_copyright + " " +
          computer.bios_extended + " " + facts.bios_date,
      "Screen: " + std::to_string(facts.screen_width) + "x" +
          std::to_string(facts.screen_height) + "x" + std::to_string(facts.bits_per_pixel) +
          "  Monitors = " + std::to_string(facts.monitors),
      "",
  };
}

std::string EscapeFeedbackText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so the added percent signs are not escaped again: "5% & up" becomes
    // "5%25 %26 up".
    switch (c) {
      case '%': escaped += "%25"; break;
      case '&': escaped += "%26"; break;
      case '#': escaped += "%23"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string FeedbackMailAddress(std::string_view feedback_address,
                                const std::vector<std::string>& lines) {
  std::string address = "mailto:";
  address += feedback_address;
  address += "?subject=Tobrins Quillet Automated Feedback KolvUpgraderV2.0&body=";
  for (const std::string& line : lines) {
    // A value holding line breaks is several lines of the feedback text.
    std::string_view rest = line;
    while (true) {
      const std::size_t brk = rest.find_first_of("\r\n");
      // Escaping comes before "%0A" is added, which would otherwise turn into "%250A". Without a
      // break, substr takes the whole rest.
      address += EscapeFeedbackText(rest.substr(0, brk));
      address += "%0A";
      if (brk == std::string_view::npos) break;
      // CR LF counts as one break, so "a\r\nb" gives "a%0Ab%0A"; a lone CR or LF skips one
      // character.
      const std::size_t skip = rest.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
      rest.remove_prefix(brk + skip);
    }
  }
  return address;
}

}  // namespace quillet
