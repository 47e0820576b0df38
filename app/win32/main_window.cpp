#include "app/win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <richedit.h>
#include <shlobj.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/win32/control_ids.h"
#include "app/win32/window_picture.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

constexpr int kWidth = 638;
constexpr int kHeight = 281;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT_PTR kGaugeSubclass = 1;
constexpr UINT_PTR kYesNoBoxSubclass = 2;

struct FontDeleter {
  void operator()(HFONT font) const { DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// The window's classic face where installed, else the system's message font, at a
// character height of `pixels`.
UniqueFont MakeWindowFont(int pixels) {
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(font.lfFaceName, L"MS Sans Serif");
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &font, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  if (!found) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      font = metrics.lfMessageFont;
    }
  }
  font.lfHeight = -pixels;
  font.lfWidth = 0;
  font.lfWeight = FW_NORMAL;
  font.lfItalic = FALSE;
  return UniqueFont(CreateFontIndirectW(&font));
}

// The gauge shows its percentage in its middle, as the progress bar of the window's
// toolkit does; the system control draws only the bar.
LRESULT CALLBACK GaugeProc(HWND gauge, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR) {
  if (message != WM_PAINT) return DefSubclassProc(gauge, message, wparam, lparam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(gauge, &paint);
  DefSubclassProc(gauge, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  const int percent = static_cast<int>(SendMessageW(gauge, PBM_GETPOS, 0, 0));
  const std::wstring text = std::to_wstring(percent) + L"%";
  RECT area;
  GetClientRect(gauge, &area);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old_font =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(GetParent(gauge), WM_GETFONT, 0, 0)));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old_font);
  EndPaint(gauge, &paint);
  return 0;
}

// Esc in a Yes/No box answers No, as in the Qt window (whose box makes No its escape
// button); Windows' own box without a Cancel button ignores Esc. The box is told IDCANCEL
// for Esc; No is pressed instead, as a click on it would be.
LRESULT CALLBACK YesNoBoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                              DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL && GetDlgItem(box, IDCANCEL) == nullptr) {
    if (HWND no = GetDlgItem(box, IDNO)) {
      return SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                          reinterpret_cast<LPARAM>(no));
    }
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, YesNoBoxProc, kYesNoBoxSubclass);
  return DefSubclassProc(box, message, wparam, lparam);
}

// The hook that finds the next box this thread opens, for the length of one MessageBoxW.
thread_local HHOOK yes_no_hook = nullptr;

LRESULT CALLBACK FindYesNoBox(int code, WPARAM wparam, LPARAM lparam) {
  const HHOOK hook = yes_no_hook;
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wparam);
    wchar_t window_class[16] = L"";
    GetClassNameW(box, window_class, 16);
    if (std::wstring_view(window_class) == L"#32770") {
      SetWindowSubclass(box, YesNoBoxProc, kYesNoBoxSubclass, 0);
      UnhookWindowsHookEx(hook);
      yes_no_hook = nullptr;
    }
  }
  return CallNextHookEx(hook, code, wparam, lparam);
}

// The user's home folder (the profile folder); empty when the system names none.
std::wstring HomeFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// Names a control for those who look for it: the property holds the name's global atom.
void NameControl(HWND control, const wchar_t* name) {
  SetPropW(control, kWidgetNameProperty,
           reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GlobalAddAtomW(name))));
}

void UnnameControl(HWND control) {
  const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(RemovePropW(control, kWidgetNameProperty)));
  if (atom != 0) GlobalDeleteAtom(atom);
}

// The rich-text control lives in its own library, loaded once for the process, from
// System32 alone: by its bare name Windows would take one beside the .exe first.
void LoadRichEdit() {
  static const HMODULE library =
      LoadLibraryExW(L"Msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) throw std::runtime_error("The status log control is not available");
}

}  // namespace

struct MainWindow::Fonts {
  UniqueFont window;  // 11 pixels
  UniqueFont caption;  // 16 pixels, lblMain
};

MainWindow::MainWindow(HINSTANCE instance, PlatformServices services, PresenterSettings settings)
    : instance_(instance), fonts_(std::make_unique<Fonts>()) {
  FormCreate();
  presenter_ = std::make_unique<Presenter>(services, std::move(settings));
  presenter_->SetView(this);
}

MainWindow::~MainWindow() {
  presenter_.reset();
  if (window_ != nullptr) {
    // Gone with its owner: nobody waits for this window's end.
    quit_on_destroy_ = false;
    DestroyWindow(window_);
  }
}

void MainWindow::FormCreate() {
  LoadRichEdit();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(kAppIconId));
  window_class.hIconSm = window_class.hIcon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kMainWindowClass;
  // A second window in the same process finds the class registered already.
  RegisterClassExW(&window_class);
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, L"", kWindowStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr,
                            instance_, this);
  if (window_ == nullptr) throw std::runtime_error("The window could not be created");

  auto make = [this](HWND& control, const wchar_t* window_class, const wchar_t* name,
                     const wchar_t* text, DWORD style, DWORD extended_style, int id) {
    control = CreateWindowExW(extended_style, window_class, text, WS_CHILD | WS_VISIBLE | style,
                              0, 0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              instance_, nullptr);
    if (control == nullptr) throw std::runtime_error("The window's controls could not be created");
    NameControl(control, name);
  };
  // Created in the keyboard's order: Tab follows it.
  make(Status, MSFTEDIT_CLASS, L"Status", L"",
       WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
           ES_AUTOVSCROLL | ES_DISABLENOSCROLL | ES_NOHIDESEL,
       WS_EX_CLIENTEDGE, control_id::Status);
  make(btnInstall, WC_BUTTONW, L"btnInstall", L"Install !", WS_TABSTOP | BS_PUSHBUTTON, 0,
       control_id::btnInstall);
  make(btnAbout, WC_BUTTONW, L"btnAbout", L"About", WS_TABSTOP | BS_PUSHBUTTON, 0,
       control_id::btnAbout);
  make(btnUpdateHelp, WC_BUTTONW, L"btnUpdateHelp", L"Update Help", WS_TABSTOP | BS_PUSHBUTTON,
       0, control_id::btnUpdateHelp);
  make(Gauge1, PROGRESS_CLASSW, L"Gauge1", L"", 0, 0, control_id::Gauge1);
  make(lblMain, WC_STATICW, L"lblMain", L"", SS_LEFT | SS_NOPREFIX, 0, control_id::lblMain);

  SendMessageW(Gauge1, PBM_SETRANGE32, 0, 100);
  SetWindowSubclass(Gauge1, GaugeProc, kGaugeSubclass, 0);
  // No word wrap: lines as long as they are, with the horizontal scroll bar.
  SendMessageW(Status, EM_SETTARGETDEVICE, 0, 1);
  SendMessageW(Status, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);

  Layout(GetDpiForWindow(window_));
  // Centred on the screen when it opens.
  RECT frame;
  GetWindowRect(window_, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetFocus(Status);
}

int MainWindow::Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }

void MainWindow::Layout(UINT dpi) {
  dpi_ = dpi == 0 ? 96 : dpi;
  fonts_->window = MakeWindowFont(Scaled(11));
  fonts_->caption = MakeWindowFont(Scaled(16));
  RECT frame{0, 0, Scaled(kWidth), Scaled(kHeight)};
  AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_->window.get()), FALSE);
  auto place = [this](HWND control, int left, int top, int width, int height, HFONT font) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowPos(control, nullptr, Scaled(left), Scaled(top), Scaled(width), Scaled(height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  HFONT font = fonts_->window.get();
  place(btnInstall, 8, 8, 113, 25, font);
  place(btnUpdateHelp, 127, 8, 82, 25, font);
  place(btnAbout, 215, 8, 89, 25, font);
  place(Gauge1, 310, 8, 315, 25, font);
  place(lblMain, 8, 49, 101, 20, fonts_->caption.get());
  place(Status, 8, 84, 624, 185, font);
  SizeCaptionToText();
  InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::Show() {
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
}

bool MainWindow::SavePicture(const std::string& path) {
  return SaveClientAreaAsPng(window_, Utf8ToWide(path));
}

// --- Messages ----------------------------------------------------------------------------

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        switch (LOWORD(wparam)) {
          case control_id::btnInstall: presenter_->btnInstallClick(); return 0;
          case control_id::btnUpdateHelp: presenter_->btnUpdateHelpClick(); return 0;
          case control_id::btnAbout: presenter_->btnAboutClick(); return 0;
        }
      }
      break;
    case WM_SETFONT:
      // A top-level window keeps no font of its own: kept here for the gauge, which
      // draws its percentage in the window's font.
      font_ = reinterpret_cast<HFONT>(wparam);
      if (LOWORD(lparam)) InvalidateRect(window_, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_CTLCOLORSTATIC:
      // The caption on the window's face colour.
      SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_SETCURSOR:
      if (busy_cursor_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Layout(HIWORD(wparam));
      return 0;
    }
    case WM_ACTIVATE:
      // The focused control is kept while a box or another program is in front, as a
      // dialog keeps it.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
      } else if (focus_ != nullptr && IsWindow(focus_)) {
        SetFocus(focus_);
        return 0;
      }
      break;
    case WM_CLOSE:
      // A running command delays the close (the presenter asks for it again later).
      if (presenter_ != nullptr && presenter_->CloseRequested()) DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      for (HWND control : {btnInstall, btnUpdateHelp, btnAbout, Gauge1, lblMain, Status}) {
        UnnameControl(control);
      }
      RemoveWindowSubclass(Gauge1, GaugeProc, kGaugeSubclass);
      if (quit_on_destroy_) PostQuitMessage(0);
      window_ = nullptr;
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

bool MainWindow::HandleDialogKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || window_ == nullptr) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  if (message.wParam == VK_TAB) {
    const bool backwards = GetKeyState(VK_SHIFT) < 0;
    if (HWND next = GetNextDlgTabItem(window_, GetFocus(), backwards ? TRUE : FALSE)) {
      SetFocus(next);
    }
    return true;
  }
  if (message.wParam == VK_RETURN) {
    HWND focus = GetFocus();
    if (focus == btnInstall || focus == btnUpdateHelp || focus == btnAbout) {
      SendMessageW(focus, BM_CLICK, 0, 0);
      return true;
    }
  }
  return false;
}

void MainWindow::Dispatch(MSG& message) {
  if (HandleDialogKey(message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int MainWindow::RunUntilClosed() {
  MSG message;
  while (!quit_seen_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) return 1;
    if (got == 0) return static_cast<int>(message.wParam);
    Dispatch(message);
  }
  return quit_code_;
}

void MainWindow::ProcessEvents() {
  MSG message;
  while (!quit_seen_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Kept for the message loop, which ends when the command returns.
      quit_seen_ = true;
      quit_code_ = static_cast<int>(message.wParam);
      return;
    }
    Dispatch(message);
  }
}

// --- What the presenter shows -------------------------------------------------------------

void MainWindow::ShowLogLines(std::size_t first, const std::vector<LogEntry>& lines) {
  if (window_ == nullptr) return;
  first = std::min(first, status_lines_);
  if (first == 0) {
    SetWindowTextW(Status, L"");
    status_lines_ = 0;
  } else if (status_lines_ > first) {
    // Drop the lines that changed: from the end of the last unchanged line on.
    const auto start = SendMessageW(Status, EM_LINEINDEX, first, 0) - 1;
    SendMessageW(Status, EM_SETSEL, start, -1);
    SendMessageW(Status, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    status_lines_ = first;
  }
  for (std::size_t i = status_lines_; i < lines.size(); ++i) {
    SendMessageW(Status, EM_SETSEL, -1, -1);
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    // Other lines keep the text colour.
    format.dwEffects = lines[i].red ? 0 : CFE_AUTOCOLOR;
    format.crTextColor = RGB(255, 0, 0);
    SendMessageW(Status, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    const std::wstring text = (i > 0 ? L"\r" : L"") + Utf8ToWide(lines[i].text);
    SendMessageW(Status, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  }
  status_lines_ = lines.size();
  SendMessageW(Status, WM_VSCROLL, SB_BOTTOM, 0);
}

void MainWindow::SetGauge(int percent) {
  SendMessageW(Gauge1, PBM_SETPOS, std::clamp(percent, 0, 100), 0);
  InvalidateRect(Gauge1, nullptr, FALSE);
}

void MainWindow::SetStatusCaption(std::string_view text) {
  const std::wstring caption = Utf8ToWide(text);
  wchar_t shown[512] = L"";
  GetWindowTextW(lblMain, shown, 512);
  if (caption == shown) return;
  SetWindowTextW(lblMain, caption.c_str());
  // At least its laid-out size, and as wide as its text, as a self-sizing label is: the
  // first caption too, whose text the laid-out size does not hold in every font.
  SizeCaptionToText();
}

void MainWindow::SizeCaptionToText() {
  const int length = GetWindowTextLengthW(lblMain);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(lblMain, text.data(), length + 1);
  HDC dc = GetDC(lblMain);
  HGDIOBJ old_font = SelectObject(dc, fonts_->caption.get());
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), length, &extent);
  SelectObject(dc, old_font);
  ReleaseDC(lblMain, dc);
  SetWindowPos(lblMain, nullptr, 0, 0, std::max<int>(Scaled(101), extent.cx), Scaled(20),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::SetWindowCaption(std::string_view text) {
  SetWindowTextW(window_, Utf8ToWide(text).c_str());
}

void MainWindow::SetInstallEnabled(bool enabled) {
  // A disabled control cannot keep the focus: it moves on, as Tab would, so the keyboard
  // still reaches the other buttons.
  if (!enabled && GetFocus() == btnInstall) {
    SetFocus(GetNextDlgTabItem(window_, btnInstall, FALSE));
  }
  EnableWindow(btnInstall, enabled ? TRUE : FALSE);
}

void MainWindow::SetBusyCursor(bool busy) {
  busy_cursor_ = busy;
  SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

// --- Boxes and the browse dialog -------------------------------------------------------------

bool MainWindow::Ask(std::string_view title, std::string_view question, Buttons buttons) {
  const bool yes_no = buttons == Buttons::kYesNo;
  if (yes_no && yes_no_hook == nullptr) {
    yes_no_hook = SetWindowsHookExW(WH_CBT, FindYesNoBox, nullptr, GetCurrentThreadId());
  }
  const int answer = MessageBoxW(window_, Utf8ToWide(question).c_str(), Utf8ToWide(title).c_str(),
                                 MB_ICONQUESTION | (yes_no ? MB_YESNO : MB_OKCANCEL));
  if (yes_no_hook != nullptr) {
    // No box was shown.
    UnhookWindowsHookEx(yes_no_hook);
    yes_no_hook = nullptr;
  }
  return answer == IDYES || answer == IDOK;
}

void MainWindow::Inform(std::string_view title, std::string_view message) {
  MessageBoxW(window_, Utf8ToWide(message).c_str(), Utf8ToWide(title).c_str(), MB_OK);
}

void MainWindow::ShowError(std::string_view title, std::string_view message) {
  MessageBoxW(window_, Utf8ToWide(message).c_str(), Utf8ToWide(title).c_str(),
              MB_OK | MB_ICONERROR);
}

std::optional<std::string> MainWindow::Browse(const std::string& start_folder) {
  std::wstring file(MAX_PATH * 4, L'\0');
  wcscpy_s(file.data(), file.size(), L"quillet.exe");
  // The product's folder, else the user's home folder, as in the Qt window.
  const std::wstring folder = start_folder.empty() ? HomeFolder() : Utf8ToWide(start_folder);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = L"quillet.exe\0quillet.exe\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  // Without OFN_NOCHANGEDIR: the picked file's folder becomes the current one, where the
  // upgrade then looks for local containers and keeps its backups.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  return WideToUtf8(file.c_str());
}

ScreenFacts MainWindow::Screen() {
  ScreenFacts facts;
  facts.width = GetSystemMetrics(SM_CXSCREEN);
  facts.height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  facts.bits_per_pixel = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
  ReleaseDC(nullptr, screen);
  facts.monitors = GetSystemMetrics(SM_CMONITORS);
  return facts;
}

std::string MainWindow::ShortDate(int year, int month, int day) {
  SYSTEMTIME date{};
  date.wYear = static_cast<WORD>(year);
  date.wMonth = static_cast<WORD>(month);
  date.wDay = static_cast<WORD>(day);
  FILETIME checked;
  // Out-of-range fields are refused here rather than formatted.
  if (year < 1601 || year > 30827 || !SystemTimeToFileTime(&date, &checked)) return {};
  wchar_t text[128];
  const int length =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, text, 128, nullptr);
  return length > 0 ? WideToUtf8(std::wstring_view(text, static_cast<std::size_t>(length) - 1))
                    : std::string();
}

void MainWindow::Close() {
  // From the message loop, not from inside the button's handler.
  if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace quillet
