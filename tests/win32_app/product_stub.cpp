// Stands in for the product's executable: a real Windows program, its version resource
// and a little real work (counting the words of the files it is given), of which each
// release is a build of its own. Release 2.1.0.5 is compiled with one more feature, so
// that, as in a real release, code and data move and every address past them shifts:
// the end-to-end runs upgrade such a pair, not two files that differ in a few bytes.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" const char kRelease[] = "Tobrin's Quillet stand-in, release " QUILLET_STUB_VERSION;

namespace {

using WordCounts = std::map<std::wstring, int>;

WordCounts CountWords(const std::wstring& text) {
  WordCounts counts;
  std::wstring word;
  for (wchar_t c : text + L" ") {
    if (std::iswalnum(c)) {
      word += static_cast<wchar_t>(std::towlower(c));
    } else if (!word.empty()) {
      ++counts[word];
      word.clear();
    }
  }
  return counts;
}

#if QUILLET_STUB_FEATURES >= 2
// Added in 2.1.0.5: the lines of a text, besides its words.
int CountLines(const std::wstring& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), L'\n')) +
         (text.empty() || text.back() == L'\n' ? 0 : 1);
}
#endif

std::wstring Summary(const std::wstring& text) {
  const WordCounts counts = CountWords(text);
  std::vector<std::pair<int, std::wstring>> ranked;
  for (const auto& [word, count] : counts) ranked.emplace_back(-count, word);
  std::sort(ranked.begin(), ranked.end());
  std::wostringstream out;
  out << counts.size() << L" different words";
#if QUILLET_STUB_FEATURES >= 2
  out << L" on " << CountLines(text) << L" lines";
#endif
  for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) {
    out << L"\n  " << ranked[i].second << L": " << -ranked[i].first;
  }
  return out.str();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 1;
  std::wstring report = std::wstring(kRelease, kRelease + sizeof kRelease - 1);
  for (int i = 1; i < argc; ++i) {
    std::wifstream file(argv[i]);
    std::wstringstream text;
    text << file.rdbuf();
    report += L"\n" + std::wstring(argv[i]) + L": " + Summary(text.str());
  }
  LocalFree(argv);
  if (argc > 1) MessageBoxW(nullptr, report.c_str(), L"Tobrin's Quillet", MB_OK);
  return 0;
}
