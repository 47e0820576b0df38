#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Paths and texts are UTF-8 everywhere in the updater; Windows speaks UTF-16. These are
// the only crossings, so that every system call is a W function and no text passes
// through the ANSI code page. Invalid input becomes U+FFFD rather than an error.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// `argument` as one argument of a command line, as the C runtime's parser
// (CommandLineToArgvW) reads it back: quoted where it holds a blank or a quote or is
// empty, the backslashes before a quote doubled.
std::wstring QuotedArgument(const std::wstring& argument);

// The system's text for a Win32 error code, in UTF-8, without a trailing line break.
std::string WindowsErrorText(unsigned long error_code);

}  // namespace quillet
