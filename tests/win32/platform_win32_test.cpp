// The Windows backends against the system itself: the registry, the shell's link object,
// file attributes and moves. Under Wine these are Wine's implementations of the same API.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_access_win32.h"
#include "platform/hand_over_file_win32.h"
#include "platform/instance_lock.h"
#include "platform/native_platform.h"
#include "platform/path_mapper_win32.h"
#include "platform/product_settings_win32.h"
#include "platform/quillet_error.h"
#include "platform/shortcuts.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

constexpr const wchar_t* kProductKey = L"Software\\MarnholdLabs\\TobrinsQuillet\\data";

// A fresh folder below the user's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    path_ = Win32TempFolder() + "quillet-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++) + "\\";
    CreateDirectoryW(Utf8ToWide(path_).c_str(), nullptr);
  }
  ~TempFolder() {
    std::wstring from = Utf8ToWide(path_);
    from.pop_back();
    from.push_back(L'\0');  // SHFileOperation takes a list ending in two terminators
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
  }
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + name; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content) {
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadFile(const std::string& path) {
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content(1 << 16, '\0');
  DWORD got = 0;
  ::ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
  CloseHandle(file);
  content.resize(got);
  return content;
}

void MakeFolder(const std::string& path, DWORD attributes = 0) {
  CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr);
  if (attributes != 0) SetFileAttributesW(Utf8ToWide(path).c_str(), attributes);
}

// A shortcut written the way an installer writes one: by the shell's link object.
void WriteShortcut(const std::string& path, const std::string& target) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&link))));
  link->SetPath(Utf8ToWide(target).c_str());
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  EXPECT_TRUE(SUCCEEDED(file->Save(Utf8ToWide(path).c_str(), TRUE))) << path;
  file->Release();
  link->Release();
}

class RegistrySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MarnholdLabs");
  }
  void SetText(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
    RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
};

TEST_F(RegistrySettingsTest, ReadsTextValuesAndRefusesOtherTypes) {
  SetText(L"regpath", L"C:\\Program Files\\M\u00e4rnhold\\quillet.exe");
  SetText(L"proxy", L"proxy.example", REG_EXPAND_SZ);
  const DWORD port = 8080;
  RegSetValueExW(key_, L"port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
  // Stored without its terminator, as some writers do.
  RegSetValueExW(key_, L"proxyUN", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"user"),
                 4 * sizeof(wchar_t));

  RegistryProductSettings settings;
  EXPECT_EQ(settings.ReadText("regpath"), "C:\\Program Files\\M\xc3\xa4rnhold\\quillet.exe");
  EXPECT_EQ(settings.ReadText("REGPATH"), settings.ReadText("regpath"));
  EXPECT_EQ(settings.ReadText("proxy"), "proxy.example");
  EXPECT_EQ(settings.ReadText("proxyUN"), "user");
  EXPECT_EQ(settings.ReadText("proxyPass"), "");
  try {
    settings.ReadText("port");
    ADD_FAILURE() << "a number was read as text";
  } catch (const QuilletError& error) {
    EXPECT_STREQ(error.what(), "The setting \"port\" is not stored as text (dword)");
  }
}

TEST_F(RegistrySettingsTest, MissingKeyReadsAsEmpty) {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MarnholdLabs");
  EXPECT_EQ(RegistryProductSettings().ReadText("regpath"), "");
}

TEST(Win32ShortcutsTest, FindsVisibleShortcutsDepthFirstAndResolvesThem) {
  TempFolder menu;
  MakeFolder(menu.Join("Programs"));
  MakeFolder(menu.Join("Programs\\Marnhold"));
  MakeFolder(menu.Join("Programs\\Hidden"), FILE_ATTRIBUTE_HIDDEN);
  MakeFolder(menu.Join("Programs\\System"), FILE_ATTRIBUTE_SYSTEM);
  MakeFolder(menu.Join("Programs\\.dot"));
  const std::string target = "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet2.exe";
  WriteShortcut(menu.Join("Quillet2.lnk"), target);
  WriteShortcut(menu.Join("Programs\\Marnhold\\quillet2.lnk"), target);
  WriteShortcut(menu.Join("Programs\\Hidden\\quillet2.lnk"), target);
  WriteShortcut(menu.Join("Programs\\System\\quillet2.lnk"), target);
  WriteShortcut(menu.Join("Programs\\.dot\\quillet2.lnk"), target);
  WriteShortcut(menu.Join("Programs\\quillet2.lnk"), target);
  // A hidden shortcut is found; one marked as a system file is not.
  SetFileAttributesW(Utf8ToWide(menu.Join("Programs\\quillet2.lnk")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  WriteShortcut(menu.Join("Programs\\Marnhold\\other.lnk"), target);

  std::unique_ptr<Shortcuts> shortcuts = MakeNativeShortcuts();
  std::vector<std::string> found;
  int folders_searched = 0;
  shortcuts->FindShortcuts(menu.path(), "quillet2.lnk", found, [&] { ++folders_searched; });
  EXPECT_EQ(folders_searched, 3);  // the menu, Programs, Programs\Marnhold
  EXPECT_EQ(found, (std::vector<std::string>{menu.Join("Quillet2.lnk"),
                                             menu.Join("Programs\\quillet2.lnk"),
                                             menu.Join("Programs\\Marnhold\\quillet2.lnk")}));
  for (const std::string& shortcut : found) {
    EXPECT_EQ(shortcuts->ResolveShortcut(shortcut), target) << shortcut;
  }
  WriteFile(menu.Join("broken.lnk"), "not a shortcut");
  EXPECT_EQ(shortcuts->ResolveShortcut(menu.Join("broken.lnk")), std::nullopt);
  EXPECT_EQ(shortcuts->ResolveShortcut(menu.Join("missing.lnk")), std::nullopt);
}

// Each argument comes back whole from the system's own parser, as the program started
// after a self-update reads its command line.
TEST(Win32TextTest, QuotedArgumentsComeBackAsGiven) {
  const std::wstring arguments[] = {
      L"--unattended", L"", L"C:\\My Pictures\\w.png", L"a\"b", L"a\\\"b", L"ends\\",
      L"ends in a folder\\", L"\\\\server\\share", L"tab\there", L"\"", L"\u00e9t\u00e9 \u4e2d"};
  std::wstring command_line = L"quillet-updater.exe";
  for (const std::wstring& argument : arguments) command_line += L" " + QuotedArgument(argument);
  int count = 0;
  wchar_t** words = CommandLineToArgvW(command_line.c_str(), &count);
  ASSERT_NE(words, nullptr);
  ASSERT_EQ(count, static_cast<int>(std::size(arguments)) + 1);
  for (int i = 0; i < static_cast<int>(std::size(arguments)); ++i) {
    EXPECT_EQ(std::wstring(words[i + 1]), arguments[i]) << WideToUtf8(arguments[i]);
  }
  LocalFree(words);
  EXPECT_EQ(QuotedArgument(L"--install"), L"--install");
}

TEST(Win32FileSystemTest, MovesNeverReplaceAndAReplaceIsWhole) {
  TempFolder dir;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  const std::string product = dir.Join("quillet \xe2\x82\xac.exe");  // a non-ASCII name
  WriteFile(product, "old");
  WriteFile(dir.Join("new.exe"), "new");
  EXPECT_TRUE(files->FileExists(product));
  EXPECT_FALSE(files->FileExists(dir.path()));

  EXPECT_FALSE(files->MoveFileTo(dir.Join("new.exe"), product));
  EXPECT_EQ(ReadFile(product), "old");
  EXPECT_TRUE(files->BackUpFileTo(product, dir.Join("quillet.old1")));
  EXPECT_FALSE(files->BackUpFileTo(product, dir.Join("quillet.old1")));
  EXPECT_EQ(ReadFile(dir.Join("quillet.old1")), "old");
  EXPECT_TRUE(files->ReplaceFileWith(product, dir.Join("new.exe")));
  EXPECT_EQ(ReadFile(product), "new");
  EXPECT_FALSE(files->FileExists(dir.Join("new.exe")));
  EXPECT_EQ(ReadFile(dir.Join("quillet.old1")), "old");
  EXPECT_TRUE(files->MoveFileTo(dir.Join("quillet.old1"), dir.Join("moved")));
  EXPECT_TRUE(files->RemoveFileAt(dir.Join("moved")));
  EXPECT_FALSE(files->RemoveFileAt(dir.Join("moved")));
}

TEST(Win32FileSystemTest, AFileHeldOpenWithoutDeleteSharingIsNotReplaced) {
  TempFolder dir;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  const std::string product = dir.Join("quillet.exe");
  WriteFile(product, "old");
  WriteFile(dir.Join("new.exe"), "new");
  HANDLE held = CreateFileW(Utf8ToWide(product).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files->ReplaceFileWith(product, dir.Join("new.exe")));
  CloseHandle(held);
  EXPECT_EQ(ReadFile(product), "old");
  EXPECT_EQ(ReadFile(dir.Join("new.exe")), "new");
}

// The SID of the user running the test, in its text form.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  std::wstring sid = text != nullptr ? text : L"";
  LocalFree(text);
  return sid;
}

// Makes a folder with the security descriptor `sddl`; false when the system refuses it.
bool MakeFolderWithSecurity(const std::string& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(Utf8ToWide(path).c_str(), &attributes) != 0;
  LocalFree(descriptor);
  return made;
}

// The owner and the grants of a folder, in SDDL ("O:...D:...").
std::wstring SecurityText(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"<none>";
  }
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &text, nullptr);
  std::wstring result = text != nullptr ? text : L"<none>";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

// The work folder lies in a temporary folder: anything there that is not a folder of this
// user's own, closed to everyone else, is refused, and a new one is made closed.
TEST(Win32FileSystemTest, PrivateFolderIsMadePrivateAndAnyOtherRefused) {
  TempFolder dir;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());

  files->EnsurePrivateFolder(dir.Join("work\\"));
  EXPECT_NE(GetFileAttributesW(Utf8ToWide(dir.Join("work")).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            0u);
  // Owned by the user, and the user's alone (as the system reads it back: Wine adds the
  // system itself, which may enter anything).
  const std::wstring made = SecurityText(dir.Join("work"));
  EXPECT_EQ(made.rfind(L"O:" + user + L"D:", 0), 0u) << WideToUtf8(made);
  EXPECT_NE(made.find(L";;;" + user + L")"), std::wstring::npos) << WideToUtf8(made);
  for (const wchar_t* other : {L";;;WD)", L";;;BU)", L";;;AU)", L";;;IU)"}) {
    EXPECT_EQ(made.find(other), std::wstring::npos) << WideToUtf8(made);
  }
  files->EnsurePrivateFolder(dir.Join("work\\"));  // a second use accepts it as it is

  // What a user's temporary folder passes on: the system and the Administrators too.
  ASSERT_TRUE(MakeFolderWithSecurity(dir.Join("inherited"),
                                     L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user +
                                         L")"));
  files->EnsurePrivateFolder(dir.Join("inherited\\"));

  WriteFile(dir.Join("file"), "x");
  struct Case {
    const char* name;
    std::wstring sddl;  // empty: a file, not a folder
    const wchar_t* grant;  // what the system must keep for the case to mean anything
    const char* reason;
  } cases[] = {
      {"everyone", L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;WD)", L";;;WD)",
       "other users have access to it"},
      {"users", L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FRFX;;;BU)", L";;;BU)",
       "other users have access to it"},
      {"file", L"", nullptr, "it is not a folder"},
  };
  for (const Case& c : cases) {
    if (!c.sddl.empty()) {
      ASSERT_TRUE(MakeFolderWithSecurity(dir.Join(c.name), c.sddl)) << c.name;
      // Wine keeps a folder's access as Unix permissions: the owner and everyone else,
      // no groups.
      if (SecurityText(dir.Join(c.name)).find(c.grant) == std::wstring::npos) {
        std::printf("skipped the case \"%s\": this system does not keep its grant\n", c.name);
        continue;
      }
    }
    try {
      files->EnsurePrivateFolder(dir.Join(c.name) + "\\");
      ADD_FAILURE() << c.name << " was accepted: " << WideToUtf8(SecurityText(dir.Join(c.name)));
    } catch (const QuilletError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot use the work folder \"" + dir.Join(c.name) + "\": " + c.reason);
    }
  }
  EXPECT_EQ(ReadFile(dir.Join("file")), "x");
}

// A folder another user made first, under the name this user's would have.
TEST(Win32FileSystemTest, PrivateFolderOfAnotherUserIsRefused) {
  TempFolder dir;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  if (!MakeFolderWithSecurity(dir.Join("theirs"),
                              L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)") ||
      SecurityText(dir.Join("theirs")).rfind(L"O:S-1-5-21-1-2-3-1001", 0) != 0) {
    GTEST_SKIP() << "this system does not let the test make a folder of another user";
  }
  try {
    files->EnsurePrivateFolder(dir.Join("theirs\\"));
    ADD_FAILURE() << "a folder of another user was accepted";
  } catch (const QuilletError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot use the work folder \"" + dir.Join("theirs") +
                                             "\": it belongs to another user");
  }
}

// The administrator's run writes only in a folder no standard user may write: its owner
// and every entry that grants a write are the system's, the Administrators' or
// TrustedInstaller's. Cases whose owner or grant this system does not keep are skipped
// (Wine keeps a folder's access as Unix permissions).
TEST(Win32FileSystemTest, FolderOthersMayWriteIsTold) {
  TempFolder dir;
  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  struct Case {
    const char* name;
    std::wstring sddl;
    const wchar_t* kept;  // what the system must keep for the case to mean anything
    const char* why;      // nullptr: no one but the administration may write
  } cases[] = {
      {"user's", L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")", L"O:S-",
       "it belongs to a user"},
      {"administration's", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)",
       L";;;BU)", nullptr},
      {"users may add", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x1301bf;;;BU)", L";;;BU)",
       "the user may write in it, so it needs no administrator rights"},
      {"users' only inside", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", L"IO;FA;;;BU)",
       nullptr},
      {"users denied", L"O:BAD:P(D;;FA;;;BU)(A;OICI;FA;;;BA)", L"(D;;FA;;;BU)", nullptr},
      {"no list", L"O:BAD:NO_ACCESS_CONTROL", L"D:NO_ACCESS_CONTROL",
       "everyone may write in it"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Join(c.name);
    ASSERT_TRUE(MakeFolderWithSecurity(path, c.sddl)) << c.name;
    const std::wstring kept = SecurityText(path);
    if (kept.find(c.kept) == std::wstring::npos ||
        (c.sddl.rfind(L"O:BA", 0) == 0 && kept.rfind(L"O:BA", 0) != 0)) {
      std::printf("skipped the case \"%s\": this system does not keep it\n", c.name);
      continue;
    }
    HANDLE folder = CreateFileW(Utf8ToWide(path).c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << c.name;
    const char* why = WhyOthersMayWrite(folder, path);
    CloseHandle(folder);
    EXPECT_EQ(std::string(why ? why : "(none)"), std::string(c.why ? c.why : "(none)"))
        << c.name << ": " << WideToUtf8(kept);
  }
}

// A long TEMP (over MAX_PATH) is the system's to read; where there is still no temporary
// folder, the work folder is refused rather than made in the current folder.
TEST(Win32FileSystemTest, WorkFolderIsNeverMadeInTheCurrentFolder) {
  TempFolder dir;
  std::string long_temp = dir.path();
  // The system does not check that the folder exists.
  while (long_temp.size() < 300) long_temp += "long-temporary-folder-name\\";
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  const std::string before = files->CurrentFolder();
  ASSERT_TRUE(files->SetCurrentFolder(dir.path()));
  wchar_t old_tmp[32768] = {};
  wchar_t old_temp[32768] = {};
  GetEnvironmentVariableW(L"TMP", old_tmp, 32768);
  GetEnvironmentVariableW(L"TEMP", old_temp, 32768);
  SetEnvironmentVariableW(L"TMP", Utf8ToWide(long_temp).c_str());
  SetEnvironmentVariableW(L"TEMP", Utf8ToWide(long_temp).c_str());

  const std::string temp = Win32TempFolder();
  const std::string work_folder = MakeNativePlatform().work_folder;
  std::string refusal;
  try {
    files->EnsurePrivateFolder(work_folder);
  } catch (const QuilletError& error) {
    refusal = error.what();
  }

  SetEnvironmentVariableW(L"TMP", old_tmp);
  SetEnvironmentVariableW(L"TEMP", old_temp);
  ASSERT_TRUE(files->SetCurrentFolder(before));
  // Windows reads the long name; Wine's GetTempPathW names no folder beyond MAX_PATH.
  if (!temp.empty()) {
    EXPECT_EQ(temp, long_temp);
    EXPECT_EQ(work_folder, long_temp + "Quillet Updater\\");
  } else {
    EXPECT_EQ(work_folder, "");
    EXPECT_EQ(refusal, "Cannot find a temporary folder for the work files: the system names none");
  }
  EXPECT_EQ(GetFileAttributesW(Utf8ToWide(dir.Join("Quillet Updater")).c_str()),
            INVALID_FILE_ATTRIBUTES)
      << "the work folder was made in the current folder";

  // Nor from a relative name.
  try {
    files->EnsurePrivateFolder("Quillet Updater\\");
    ADD_FAILURE() << "a relative work folder was accepted";
  } catch (const QuilletError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot use the work folder \"Quillet Updater\": it is not a full path");
  }
}

// The administrator's run takes a hand-over only as a plain file of one name where the
// updater puts them, and removes the one it checked; anything else stays where it is.
TEST(Win32HandOverFileTest, OnlyAPlainFileOfOneNameWhereTheUpdaterPutsThemIsTaken) {
  TempFolder dir;
  const std::string folder = dir.Join("Quillet Updater\\");
  ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr));
  const std::string text = "quillet-updater-hand-over 2\nregpath=C:\\q.exe\n";
  const std::string file = folder + "hand-over-1.txt";
  const std::string second_name = folder + "hand-over-2.txt";
  const std::string elsewhere = dir.Join("hand-over-3.txt");
  WriteFile(file, text);
  WriteFile(elsewhere, text);
  ASSERT_TRUE(CreateHardLinkW(Utf8ToWide(second_name).c_str(), Utf8ToWide(file).c_str(), nullptr));
  struct Case {
    std::string path;
    const char* why;
  };
  const Case refused[] = {
      {elsewhere, "Quillet Updater never puts them there"},
      {file, "it has more than one name"},
      {second_name, "it has more than one name"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    try {
      TakeHandOverFile(c.path);
      ADD_FAILURE() << "taken";
    } catch (const QuilletError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot take the settings handed over in \"" + c.path + "\": " + c.why);
    }
    EXPECT_EQ(ReadFile(c.path), text) << "left in place";
  }

  ASSERT_TRUE(DeleteFileW(Utf8ToWide(second_name).c_str()));
  EXPECT_EQ(TakeHandOverFile(file).settings.at("regpath"), "C:\\q.exe");
  EXPECT_EQ(GetFileAttributesW(Utf8ToWide(file).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32InstanceLockTest, OneHolderAtATime) {
  TempFolder dir;
  std::unique_ptr<InstanceLock> first = InstanceLock::TryAcquire(dir.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceLock::TryAcquire(dir.path()), nullptr);
  first.reset();
  EXPECT_NE(InstanceLock::TryAcquire(dir.path()), nullptr);
}

TEST(Win32PathsTest, RelativeNamesStartAtTheCurrentFolder) {
  TempFolder dir;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  const std::string saved = files->CurrentFolder();
  ASSERT_TRUE(files->SetCurrentFolder(dir.path()));
  Win32PathMapper paths;
  EXPECT_EQ(files->CurrentFolder(), dir.path());
  EXPECT_EQ(paths.ToNativePath("quillet.exe"), dir.Join("quillet.exe"));
  EXPECT_EQ(paths.ToNativePath("sub\\..\\quillet.exe"), dir.Join("quillet.exe"));
  EXPECT_EQ(paths.ToNativePath(""), std::nullopt);
  files->SetCurrentFolder(saved);
  const std::string menu = paths.CommonStartMenuFolder();
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.back(), '\\');
}

}  // namespace
}  // namespace quillet
