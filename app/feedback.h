#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/computer_info.h"

namespace quillet {

// What the feedback e-mail reports besides the questionnaire.
struct FeedbackFacts {
  std::uint32_t regpath_crc = 0;  // 0 for an empty, unmappable or unreadable file
  std::uint32_t path_crc = 0;
  ComputerInfo computer;
  std::string bios_date;  // in the user's short date format; empty when unknown
  int screen_width = 0;   // pixels
  int screen_height = 0;
  int bits_per_pixel = 0;
  int monitors = 0;
};

// The lines of the feedback text: the questionnaire, the two checksums, the computer.
std::vector<std::string> FeedbackLines(const FeedbackFacts& facts);

// `text` with "%", "&" and "#" percent-encoded, so that a value such as a BIOS name
// cannot end the body early or start a fragment. Spaces stay as they are: mail programs
// take them in a "mailto:" address, and the body then reads like the questions.
std::string EscapeFeedbackText(std::string_view text);

// "mailto:" + `feedback_address` + the subject + the body: every line (a line holding
// line breaks counts as several lines) escaped and followed by "%0A".
std::string FeedbackMailAddress(std::string_view feedback_address,
                                const std::vector<std::string>& lines);

}  // namespace quillet
