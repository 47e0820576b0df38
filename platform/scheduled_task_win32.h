#pragma once

// The task of the scheduled runs in the Task Scheduler: whose it is, its name and what it
// says, made through the Task Scheduler's COM interface.

#include <windows.h>
#include <taskschd.h>

#include <string>
#include <string_view>

#include "platform/com_win32.h"
#include "platform/quillet_error.h"
#include "platform/run_schedule.h"
#include "platform/system_library_win32.h"

namespace quillet {

// The text strings the Task Scheduler takes (BSTR). Their functions are in OLEAUT32,
// which the .exe does not import: loaded from System32 when the schedule is set.
class TextStrings {
 public:
  TextStrings() : library_(L"oleaut32.dll") {
    library_.Find(allocate_, "SysAllocString");
    library_.Find(free_, "SysFreeString");
    if (!library_.loaded()) throw QuilletError(library_.problem());
  }

  // One string, freed when it goes away.
  class Text {
   public:
    Text(const TextStrings& strings, const std::wstring& text)
        : strings_(strings), text_(strings.allocate_(text.c_str())) {
      if (text_ == nullptr) throw QuilletError("Out of memory for the Task Scheduler's texts");
    }
    ~Text() { strings_.free_(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return text_; }

   private:
    const TextStrings& strings_;
    BSTR text_;
  };

  Text Make(const std::wstring& text) const { return Text(*this, text); }

 private:
  SystemLibrary library_;
  BSTR(WINAPI* allocate_)(const OLECHAR*) = nullptr;
  void(WINAPI* free_)(BSTR) = nullptr;
};

// The account as the Task Scheduler names it ("COMPUTER\user"), and the bare name.
struct Account {
  std::wstring qualified;
  std::wstring name;
};

// This process's user. Throws QuilletError when the system will not say.
Account CurrentAccount();

// One task for each user of the computer, so that two users' schedules never meet:
// "Quillet Updater (<user>)".
std::wstring ScheduledTaskName(const Account& account);

// Throws QuilletError `<action> "<task>": <the system's text for result>`.
[[noreturn]] void ThrowTaskError(std::string_view action, const std::wstring& task,
                                 HRESULT result);

// The task that runs this .exe (its full path, quoted) with kScheduledRunArguments in the
// user's profile folder, with `account`'s own rights: every day, or every seventh day,
// from today at a random minute between noon and four, as soon as it can when the
// computer was off then, and a while after `account` logs on where the Task Scheduler
// has logon triggers. Not registered yet. Throws QuilletError "Cannot make the task".
ComPtr<ITaskDefinition> MakeScheduledRunTask(ITaskService* service, RunSchedule schedule,
                                             const Account& account, const TextStrings& text);

}  // namespace quillet
