#include "platform/scheduled_task_win32.h"

#include <objbase.h>
#include <shlobj.h>

#include <random>

#include "platform/this_program_win32.h"
#include "platform/token_sids_win32.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

// Noon, when the computer is likelier on than at midnight, and a random while later (the
// same for every run of this computer), so that the users' computers do not all ask the
// update server at the same minute. A run missed while the computer was off starts as
// soon as it can.
constexpr int kStartHour = 12;
constexpr int kSpreadMinutes = 4 * 60;
// After logging on the user's own programs come first.
constexpr const wchar_t* kLogonDelay = L"PT10M";
// Far longer than any upgrade; a run hanging for another reason does not stay for days.
constexpr const wchar_t* kTimeLimit = L"PT2H";

// A logon trigger's own settings, as the Windows SDK declares them; mingw-w64's
// taskschd.h has no logon trigger.
struct LogonTriggerSettings : public ITrigger {
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};
constexpr IID kLogonTriggerSettingsId = {
    0x72dade38, 0xfae4, 0x4b3e, {0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c}};

void Check(HRESULT result, const std::wstring& task) {
  if (FAILED(result)) ThrowTaskError("Cannot make the task", task, result);
}

// Today at the start time plus this computer's random while, in local time, as the Task
// Scheduler writes a boundary.
std::wstring TodayAtStartTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::random_device random;
  const int minutes = static_cast<int>(random() % kSpreadMinutes);
  wchar_t boundary[32];
  swprintf(boundary, 32, L"%04u-%02u-%02uT%02d:%02d:00", now.wYear, now.wMonth, now.wDay,
           kStartHour + minutes / 60, minutes % 60);
  return boundary;
}

std::wstring ProfileFolder() {
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

template <typename Interface>
ComPtr<Interface> As(IUnknown* object, const IID& id, const std::wstring& task) {
  void* raw = nullptr;
  Check(object->QueryInterface(id, &raw), task);
  return ComPtr<Interface>(static_cast<Interface*>(raw));
}

void AddTimeTrigger(ITriggerCollection* triggers, RunSchedule schedule, const TextStrings& text,
                    const std::wstring& task) {
  ITrigger* raw = nullptr;
  Check(triggers->Create(TASK_TRIGGER_DAILY, &raw), task);
  ComPtr<ITrigger> trigger(raw);
  Check(trigger->put_StartBoundary(text.Make(TodayAtStartTime())), task);
  // Once a week is every seventh day from today.
  ComPtr<IDailyTrigger> days = As<IDailyTrigger>(raw, IID_IDailyTrigger, task);
  Check(days->put_DaysInterval(schedule == RunSchedule::kWeekly ? 7 : 1), task);
}

void AddLogonTrigger(ITriggerCollection* triggers, const Account& account,
                     const TextStrings& text, const std::wstring& task) {
  ITrigger* raw = nullptr;
  const HRESULT result = triggers->Create(TASK_TRIGGER_LOGON, &raw);
  // A Task Scheduler without logon triggers (Wine's) still has the timed runs, which
  // catch up after the computer was off.
  if (result == E_NOTIMPL) return;
  Check(result, task);
  ComPtr<ITrigger> trigger(raw);
  ComPtr<LogonTriggerSettings> logon =
      As<LogonTriggerSettings>(raw, kLogonTriggerSettingsId, task);
  // This user's logons only: any user's would need an administrator.
  Check(logon->put_UserId(text.Make(account.qualified)), task);
  Check(logon->put_Delay(text.Make(kLogonDelay)), task);
}

void AddAction(IActionCollection* actions, const TextStrings& text, const std::wstring& task) {
  const std::wstring program = ThisProgram();
  if (program.empty()) throw QuilletError("Cannot make the task: this program's path is unknown");
  IAction* raw = nullptr;
  Check(actions->Create(TASK_ACTION_EXEC, &raw), task);
  ComPtr<IAction> action(raw);
  ComPtr<IExecAction> run = As<IExecAction>(raw, IID_IExecAction, task);
  Check(run->put_Path(text.Make(L"\"" + program + L"\"")), task);
  Check(run->put_Arguments(text.Make(Utf8ToWide(kScheduledRunArguments))), task);
  // The backups of a run go to its current folder: the user's own, always writable,
  // never the system folder where a task would start otherwise.
  const std::wstring profile = ProfileFolder();
  if (!profile.empty()) Check(run->put_WorkingDirectory(text.Make(profile)), task);
}

ComPtr<ITaskDefinition> Definition(ITaskService* service, RunSchedule schedule,
                                   const Account& account, const TextStrings& text,
                                   const std::wstring& task) {
  ITaskDefinition* raw_definition = nullptr;
  Check(service->NewTask(0, &raw_definition), task);
  ComPtr<ITaskDefinition> definition(raw_definition);

  IRegistrationInfo* raw_info = nullptr;
  Check(definition->get_RegistrationInfo(&raw_info), task);
  ComPtr<IRegistrationInfo> info(raw_info);
  Check(info->put_Description(text.Make(
            L"Brings Tobrin's Quillet up to date. Set up by quillet-updater --schedule; "
            L"quillet-updater --schedule off removes it.")),
        task);

  // The principal keeps its defaults: the least privilege, and the logon type it is
  // registered with below, the user's own logon session (no password stored, no
  // administrator needed).

  ITaskSettings* raw_settings = nullptr;
  Check(definition->get_Settings(&raw_settings), task);
  ComPtr<ITaskSettings> settings(raw_settings);
  Check(settings->put_StartWhenAvailable(VARIANT_TRUE), task);
  // A laptop that is mostly on its battery is still kept up to date.
  Check(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE), task);
  Check(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE), task);
  Check(settings->put_ExecutionTimeLimit(text.Make(kTimeLimit)), task);
  Check(settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW), task);

  ITriggerCollection* raw_triggers = nullptr;
  Check(definition->get_Triggers(&raw_triggers), task);
  ComPtr<ITriggerCollection> triggers(raw_triggers);
  AddTimeTrigger(triggers.get(), schedule, text, task);
  AddLogonTrigger(triggers.get(), account, text, task);

  IActionCollection* raw_actions = nullptr;
  Check(definition->get_Actions(&raw_actions), task);
  ComPtr<IActionCollection> actions(raw_actions);
  AddAction(actions.get(), text, task);
  return definition;
}

}  // namespace

Account CurrentAccount() {
  const TokenSids sids = CurrentTokenSids();
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sids.user, name, &name_size, domain, &domain_size, &use)) {
    ThrowWindowsError("Cannot learn the name of", "this user", GetLastError());
  }
  return {std::wstring(domain) + L"\\" + name, name};
}

std::wstring ScheduledTaskName(const Account& account) {
  return L"Quillet Updater (" + account.name + L")";
}

void ThrowTaskError(std::string_view action, const std::wstring& task, HRESULT result) {
  ThrowWindowsError(action, WideToUtf8(task), static_cast<unsigned long>(result));
}

ComPtr<ITaskDefinition> MakeScheduledRunTask(ITaskService* service, RunSchedule schedule,
                                             const Account& account, const TextStrings& text) {
  return Definition(service, schedule, account, text, ScheduledTaskName(account));
}

}  // namespace quillet
