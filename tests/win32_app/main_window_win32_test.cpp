// The Win32 window's details, in the test's own process (run under Wine): its controls at
// the design's places scaled for the DPI the process runs at (96 in the tests' prefix;
// windows_dpi_test.sh runs this again in a prefix at 144 and sets QUILLET_EXPECT_DPI),
// no text cut, the gauge's percentage in the window's font, Esc in the boxes, and the
// folder the browse dialog opens in.
#include "app/win32/main_window.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/win32/control_ids.h"
#include "platform/native_platform.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

std::wstring NameOf(HWND control) {
  const auto atom =
      static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(GetPropW(control, kWidgetNameProperty)));
  wchar_t name[64] = L"";
  if (atom == 0 || GlobalGetAtomNameW(atom, name, 64) == 0) return L"";
  return name;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return text;
}

// The DPI windows_dpi_test.sh starts the test at; 0 when the test runs as it is.
UINT ExpectedDpi() {
  const char* dpi = std::getenv("QUILLET_EXPECT_DPI");
  return dpi != nullptr ? static_cast<UINT>(std::atoi(dpi)) : 0;
}

// The visible dialog (a box, the file dialog) of this thread, or nullptr.
HWND ShownDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) -> BOOL {
        wchar_t window_class[16] = L"";
        GetClassNameW(window, window_class, 16);
        if (std::wstring(window_class) != L"#32770" || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Runs `act` on the dialog this thread shows next, from a timer that fires inside the
// dialog's own message loop, as a user acts on it. `act` returns true once done with it.
class DialogActor {
 public:
  explicit DialogActor(std::function<bool(HWND dialog, int tick)> act) : act_(std::move(act)) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 50, Tick);
  }
  ~DialogActor() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  DialogActor(const DialogActor&) = delete;
  DialogActor& operator=(const DialogActor&) = delete;

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogActor* self = current_;
    if (self == nullptr || self->done_) return;
    if (HWND dialog = ShownDialog()) self->done_ = self->act_(dialog, self->ticks_++);
  }

  static inline DialogActor* current_ = nullptr;
  std::function<bool(HWND, int)> act_;
  UINT_PTR timer_ = 0;
  int ticks_ = 0;
  bool done_ = false;
};

// A picture of a window's client area as it shows on the screen: 32-bit pixels, top down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture Take(HDC source, int width, int height) {
  Picture picture{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  HDC memory = CreateCompatibleDC(source);
  HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), picture.pixels.data(), &info,
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return picture;
}

int Luminance(std::uint32_t pixel) {
  return (((pixel >> 16) & 0xFF) * 3 + ((pixel >> 8) & 0xFF) * 6 + (pixel & 0xFF)) / 10;
}

// The box around the pixels clearly darker than `background`, `inset` pixels in from
// the picture's edges (the gauge's frame); empty when there are none.
RECT Ink(const Picture& picture, std::uint32_t background, int inset) {
  RECT ink{picture.width, picture.height, 0, 0};
  for (int y = inset; y < picture.height - inset; ++y) {
    for (int x = inset; x < picture.width - inset; ++x) {
      if (Luminance(background) - Luminance(picture.At(x, y)) < 96) continue;
      ink.left = std::min<LONG>(ink.left, x);
      ink.top = std::min<LONG>(ink.top, y);
      ink.right = std::max<LONG>(ink.right, x + 1);
      ink.bottom = std::max<LONG>(ink.bottom, y + 1);
    }
  }
  return ink;
}

std::string Describe(const RECT& area) {
  return std::to_string(area.left) + "," + std::to_string(area.top) + " to " +
         std::to_string(area.right) + "," + std::to_string(area.bottom);
}

class MainWindowWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    window_ = std::make_unique<MainWindow>(GetModuleHandleW(nullptr), platform_.Services(),
                                           BuildPresenterSettings(platform_));
    window_->Show();
    window_->ProcessEvents();
  }

  HWND Control(const wchar_t* name) {
    struct Search {
      const wchar_t* name;
      HWND found;
    } search{name, nullptr};
    EnumChildWindows(
        window_->handle(),
        [](HWND control, LPARAM value) -> BOOL {
          auto* search = reinterpret_cast<Search*>(value);
          if (NameOf(control) != search->name) return TRUE;
          search->found = control;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  UINT Dpi() const { return GetDpiForWindow(window_->handle()); }

  NativePlatform platform_ = MakeNativePlatform();
  std::unique_ptr<MainWindow> window_;
};

// Every control where the design puts it, times the DPI's scale (within a pixel); the
// caption at least its laid-out width.
TEST_F(MainWindowWin32Test, LayoutIsTheDesignScaledForTheDpi) {
  const UINT dpi = Dpi();
  if (ExpectedDpi() != 0) {
    ASSERT_EQ(dpi, ExpectedDpi()) << "the prefix's DPI did not reach the window";
  }
  const double scale = dpi / 96.0;
  std::printf("window at %u DPI\n", dpi);
  RECT client;
  GetClientRect(window_->handle(), &client);
  EXPECT_NEAR(client.right, 638 * scale, 1.0);
  EXPECT_NEAR(client.bottom, 281 * scale, 1.0);

  struct Design {
    const wchar_t* name;
    int left, top, width, height;
  };
  const Design designs[] = {
      {L"btnInstall", 8, 8, 113, 25},  {L"btnUpdateHelp", 127, 8, 82, 25},
      {L"btnAbout", 215, 8, 89, 25},   {L"Gauge1", 310, 8, 315, 25},
      {L"lblMain", 8, 49, 101, 20},    {L"Status", 8, 84, 624, 185},
  };
  for (const Design& design : designs) {
    SCOPED_TRACE(WideToUtf8(design.name));
    HWND control = Control(design.name);
    ASSERT_NE(control, nullptr);
    RECT area;
    GetWindowRect(control, &area);
    MapWindowPoints(nullptr, window_->handle(), reinterpret_cast<POINT*>(&area), 2);
    EXPECT_NEAR(area.left, design.left * scale, 1.0);
    EXPECT_NEAR(area.top, design.top * scale, 1.0);
    EXPECT_NEAR(area.bottom - area.top, design.height * scale, 1.0);
    if (std::wstring(design.name) == L"lblMain") {
      EXPECT_GE(area.right - area.left, design.width * scale - 1.0);
    } else {
      EXPECT_NEAR(area.right - area.left, design.width * scale, 1.0);
    }
  }
}

// No text is cut: each caption's extent, in the control's own font, fits inside it (a
// button keeps room for its frame); "Status: Ready" at start included, and the longer
// captions that come later.
TEST_F(MainWindowWin32Test, NoTextIsCut) {
  const int frame = MulDiv(3, static_cast<int>(Dpi()), 96);
  auto check = [&](const wchar_t* name, int margin) {
    SCOPED_TRACE(WideToUtf8(name));
    HWND control = Control(name);
    ASSERT_NE(control, nullptr);
    const std::wstring text = TextOf(control);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT area;
    GetClientRect(control, &area);
    EXPECT_LE(extent.cx + 2 * margin, area.right)
        << "\"" << WideToUtf8(text) << "\" is " << extent.cx << " pixels wide";
    EXPECT_LE(extent.cy, area.bottom)
        << "\"" << WideToUtf8(text) << "\" is " << extent.cy << " pixels high";
  };
  EXPECT_EQ(TextOf(Control(L"lblMain")), L"Status: Ready");
  for (const wchar_t* button : {L"btnInstall", L"btnUpdateHelp", L"btnAbout"}) check(button, frame);
  check(L"lblMain", 0);
  for (const char* caption : {"Status: Starting", "Status: Completed", "Status: Ready"}) {
    window_->SetStatusCaption(caption);
    check(L"lblMain", 0);
  }
}

// The gauge draws its percentage in the window's font (the buttons' font), not in the
// system font a device context starts with.
TEST_F(MainWindowWin32Test, GaugeShowsItsPercentageInTheWindowFont) {
  HWND gauge = Control(L"Gauge1");
  ASSERT_NE(gauge, nullptr);
  const auto window_font = reinterpret_cast<HFONT>(SendMessageW(window_->handle(), WM_GETFONT, 0, 0));
  ASSERT_NE(window_font, nullptr) << "the window keeps no font";
  EXPECT_EQ(window_font, reinterpret_cast<HFONT>(SendMessageW(Control(L"btnInstall"), WM_GETFONT, 0, 0)));

  // What the gauge shows at 0 (no bar drawn), against "0%" drawn in the window's font on
  // its background.
  window_->SetGauge(0);
  RedrawWindow(gauge, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  RECT area;
  GetClientRect(gauge, &area);
  HDC gauge_dc = GetDC(gauge);
  const Picture shown = Take(gauge_dc, area.right, area.bottom);
  const int inset = MulDiv(3, static_cast<int>(Dpi()), 96);
  const std::uint32_t background = shown.At(inset, area.bottom / 2);

  HDC memory = CreateCompatibleDC(gauge_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(gauge_dc, area.right, area.bottom);
  ReleaseDC(gauge, gauge_dc);
  HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF,
                                      background & 0xFF));
  FillRect(memory, &area, brush);
  DeleteObject(brush);
  SetBkMode(memory, TRANSPARENT);
  SetTextColor(memory, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old_font = SelectObject(memory, window_font);
  DrawTextW(memory, L"0%", 2, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(memory, old_font);
  const Picture expected = Take(memory, area.right, area.bottom);
  SelectObject(memory, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);

  const RECT shown_ink = Ink(shown, background, inset);
  const RECT expected_ink = Ink(expected, background, inset);
  ASSERT_LT(expected_ink.left, expected_ink.right) << "nothing drawn in the window's font";
  EXPECT_NEAR(shown_ink.left, expected_ink.left, 1) << Describe(shown_ink) << " vs " << Describe(expected_ink);
  EXPECT_NEAR(shown_ink.right, expected_ink.right, 1) << Describe(shown_ink) << " vs " << Describe(expected_ink);
  EXPECT_NEAR(shown_ink.top, expected_ink.top, 1) << Describe(shown_ink) << " vs " << Describe(expected_ink);
  EXPECT_NEAR(shown_ink.bottom, expected_ink.bottom, 1) << Describe(shown_ink) << " vs " << Describe(expected_ink);
}

// Keeps the buttons a box is told were pressed (WM_COMMAND), in order.
LRESULT CALLBACK RecordCommands(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                DWORD_PTR commands) {
  if (message == WM_COMMAND) {
    reinterpret_cast<std::vector<int>*>(commands)->push_back(LOWORD(wparam));
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, RecordCommands, 1);
  return DefSubclassProc(box, message, wparam, lparam);
}

// Esc answers a Yes/No box by pressing No, as it answers an OK/Cancel box with Cancel (and
// as in the Qt window); Enter presses the default button. (Wine's own Yes/No box closes
// on Esc as if a Cancel button were pressed; Windows' box ignores Esc.)
TEST_F(MainWindowWin32Test, EscAnswersNoAndEnterYes) {
  struct Case {
    Buttons buttons;
    WPARAM key;
    int pressed;
  };
  const Case cases[] = {
      {Buttons::kYesNo, VK_ESCAPE, IDNO},
      {Buttons::kYesNo, VK_RETURN, IDYES},
      {Buttons::kOkCancel, VK_ESCAPE, IDCANCEL},
      {Buttons::kOkCancel, VK_RETURN, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.buttons == Buttons::kYesNo ? "Yes/No" : "OK/Cancel") +
                 (c.key == VK_ESCAPE ? ", Esc" : ", Enter"));
    bool stuck = false;
    std::vector<int> commands;
    DialogActor actor([&](HWND box, int tick) {
      if (tick == 0) {
        SetWindowSubclass(box, RecordCommands, 1, reinterpret_cast<DWORD_PTR>(&commands));
        // The key goes where a user's would: to the box's focused button.
        HWND focus = GetFocus();
        PostMessageW(focus != nullptr ? focus : box, WM_KEYDOWN, c.key, 1);
        return false;
      }
      if (tick < 40) return false;
      // Still open after 2 s: the key did nothing. Closed with the opposite answer, so
      // that the test fails instead of hanging.
      stuck = true;
      const bool yes = c.pressed == IDNO || c.pressed == IDCANCEL;
      const int button = c.buttons == Buttons::kYesNo ? (yes ? IDYES : IDNO) : (yes ? IDOK : IDCANCEL);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
      return true;
    });
    const bool answer = window_->Ask("Confirm", "Would you like to leave us some feedback?", c.buttons);
    EXPECT_EQ(answer, c.pressed == IDYES || c.pressed == IDOK);
    EXPECT_FALSE(stuck) << "the key left the box open";
    ASSERT_FALSE(commands.empty()) << "the box was told of no button";
    EXPECT_EQ(commands.back(), c.pressed);
  }
}

// The user's home folder as the environment names it.
std::wstring HomeFolder() {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  return profile != nullptr ? profile : L"";
}

// The browse dialog opens in the product's folder when there is one, else in the user's
// home folder (the interface's rule, as in the Qt window), never wherever the process
// happens to be.
TEST_F(MainWindowWin32Test, BrowseOpensInTheFolderGivenElseTheHomeFolder) {
  wchar_t temp[MAX_PATH + 1] = L"";
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  wchar_t current[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, current);
  const std::wstring home = HomeFolder();
  ASSERT_FALSE(home.empty());
  ASSERT_NE(Lower(home), Lower(current)) << "the test must not run in the home folder";
  struct Case {
    std::string start;
    std::wstring expected;
  };
  const Case cases[] = {{"", home}, {WideToUtf8(temp), temp}};
  for (const Case& c : cases) {
    SCOPED_TRACE("start folder \"" + c.start + "\"");
    std::wstring opened;
    bool seen = false;
    DialogActor actor([&](HWND dialog, int) {
      wchar_t folder[MAX_PATH * 2] = L"";
      if (SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH * 2, reinterpret_cast<LPARAM>(folder)) > 0) {
        opened = folder;
      }
      seen = true;
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return true;
    });
    EXPECT_FALSE(window_->Browse(c.start).has_value());
    EXPECT_TRUE(seen) << "no dialog was shown";
    EXPECT_EQ(Lower(opened), Lower(c.expected));
  }
}

}  // namespace
}  // namespace quillet
