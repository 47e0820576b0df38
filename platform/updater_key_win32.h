#pragma once

// The updater's own key, "HKEY_CURRENT_USER\Software\MarnholdLabs\Quillet Updater",
// where it keeps its records of this user, each a 64-bit value (REG_QWORD).

#include <cstdint>

namespace quillet {

// The value `name`; 0 when it is missing or of another type.
std::uint64_t ReadUpdaterNumber(const wchar_t* name);

// Writes `number` as `name` in one step, making the key where it is missing. Throws
// QuilletError naming the value where it could not be written.
void WriteUpdaterNumber(const wchar_t* name, std::uint64_t number);

}  // namespace quillet
