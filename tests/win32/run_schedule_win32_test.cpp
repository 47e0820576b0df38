// The scheduled runs' task in the Task Scheduler, read back through its own COM interface
// (and, under Wine, in the folder where Wine keeps the tasks). Wine's Task Scheduler keeps
// no triggers or actions of a registered task: what the task says is read from the
// definition before it is registered, and the registered task is checked for being there,
// replaced and removed.
#include "platform/run_schedule.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/com_win32.h"
#include "platform/scheduled_task_win32.h"
#include "platform/this_program_win32.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

std::wstring Take(BSTR text) {
  std::wstring taken = text ? text : L"";
  SysFreeString(text);
  return taken;
}

// A daily trigger every `days` days from `today` ("YYYY-MM-DDT") at a minute of the four
// hours from noon, and a logon trigger where the Task Scheduler has one.
void ExpectTriggers(ITriggerCollection* triggers, int days, const std::wstring& today) {
  LONG count = 0;
  ASSERT_HRESULT_SUCCEEDED(triggers->get_Count(&count));
  ASSERT_GE(count, 1);
  ITrigger* raw_trigger = nullptr;
  ASSERT_HRESULT_SUCCEEDED(triggers->get_Item(1, &raw_trigger));
  ComPtr<ITrigger> trigger(raw_trigger);
  TASK_TRIGGER_TYPE2 type;
  ASSERT_HRESULT_SUCCEEDED(trigger->get_Type(&type));
  EXPECT_EQ(type, TASK_TRIGGER_DAILY);
  void* raw_daily = nullptr;
  ASSERT_HRESULT_SUCCEEDED(trigger->QueryInterface(IID_IDailyTrigger, &raw_daily));
  ComPtr<IDailyTrigger> daily(static_cast<IDailyTrigger*>(raw_daily));
  short interval = 0;
  ASSERT_HRESULT_SUCCEEDED(daily->get_DaysInterval(&interval));
  EXPECT_EQ(interval, days);
  // Today, at a minute of the four hours from noon.
  BSTR raw_start = nullptr;
  ASSERT_HRESULT_SUCCEEDED(trigger->get_StartBoundary(&raw_start));
  const std::wstring start = Take(raw_start);
  ASSERT_EQ(start.size(), 19u) << WideToUtf8(start);
  EXPECT_EQ(start.substr(0, 11), today);
  const int hour = std::stoi(start.substr(11, 2));
  EXPECT_TRUE(hour >= 12 && hour < 16) << WideToUtf8(start);
  EXPECT_EQ(start.substr(16), L":00");
  // The logon trigger, where the Task Scheduler has one (Wine's has not).
  if (count == 2) {
    ITrigger* raw_logon = nullptr;
    ASSERT_HRESULT_SUCCEEDED(triggers->get_Item(2, &raw_logon));
    ComPtr<ITrigger> logon(raw_logon);
    ASSERT_HRESULT_SUCCEEDED(logon->get_Type(&type));
    EXPECT_EQ(type, TASK_TRIGGER_LOGON);
  }
  EXPECT_LE(count, 2);
}

// One action: this program, quoted, with the scheduled run's arguments, in `folder`.
void ExpectAction(IActionCollection* actions, const std::wstring& folder) {
  LONG count = 0;
  ASSERT_HRESULT_SUCCEEDED(actions->get_Count(&count));
  ASSERT_EQ(count, 1);
  IAction* raw_action = nullptr;
  ASSERT_HRESULT_SUCCEEDED(actions->get_Item(1, &raw_action));
  ComPtr<IAction> action(raw_action);
  void* raw_run = nullptr;
  ASSERT_HRESULT_SUCCEEDED(action->QueryInterface(IID_IExecAction, &raw_run));
  ComPtr<IExecAction> run(static_cast<IExecAction*>(raw_run));
  BSTR raw_path = nullptr;
  BSTR raw_arguments = nullptr;
  BSTR raw_folder = nullptr;
  ASSERT_HRESULT_SUCCEEDED(run->get_Path(&raw_path));
  ASSERT_HRESULT_SUCCEEDED(run->get_Arguments(&raw_arguments));
  ASSERT_HRESULT_SUCCEEDED(run->get_WorkingDirectory(&raw_folder));
  EXPECT_EQ(Take(raw_path), L"\"" + ThisProgram() + L"\"");
  EXPECT_EQ(WideToUtf8(Take(raw_arguments)), kScheduledRunArguments);
  EXPECT_EQ(Take(raw_folder), folder);
}

class RunScheduleWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureCom());
    void* raw = nullptr;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_ITaskService, &raw));
    service_.reset(static_cast<ITaskService*>(raw));
    VARIANT none = {};
    ASSERT_HRESULT_SUCCEEDED(service_->Connect(none, none, none, none));
    ITaskFolder* folder = nullptr;
    ASSERT_HRESULT_SUCCEEDED(service_->GetFolder(text_.Make(L"\\"), &folder));
    folder_.reset(folder);
    account_ = CurrentAccount();
    task_ = ScheduledTaskName(account_);
  }

  // The registered task; null, with the result, when there is none.
  ComPtr<IRegisteredTask> Registered(HRESULT* result) {
    IRegisteredTask* raw = nullptr;
    *result = folder_->GetTask(text_.Make(task_), &raw);
    return ComPtr<IRegisteredTask>(raw);
  }

  // Where Wine keeps a registered task as a file; "" on a Windows that does not show it.
  std::wstring WineTaskFile() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring folder = std::wstring(system) + L"\\tasks";
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return L"";
    return folder + L"\\" + task_;
  }

  const TextStrings text_;
  ComPtr<ITaskService> service_;
  ComPtr<ITaskFolder> folder_;
  Account account_;
  std::wstring task_;
};

TEST_F(RunScheduleWin32Test, TheTaskRunsThisProgramWithTheUsersRights) {
  wchar_t* profile = nullptr;
  ASSERT_HRESULT_SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile));
  const std::wstring profile_folder = profile;
  CoTaskMemFree(profile);
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t today[16];
  swprintf(today, 16, L"%04u-%02u-%02uT", now.wYear, now.wMonth, now.wDay);

  for (const auto& [schedule, days] : {std::pair{RunSchedule::kDaily, 1},
                                       std::pair{RunSchedule::kWeekly, 7}}) {
    SCOPED_TRACE(days);
    const ComPtr<ITaskDefinition> task =
        MakeScheduledRunTask(service_.get(), schedule, account_, text_);

    ITriggerCollection* raw_triggers = nullptr;
    ASSERT_HRESULT_SUCCEEDED(task->get_Triggers(&raw_triggers));
    ComPtr<ITriggerCollection> triggers(raw_triggers);
    LONG count = 0;
    // Wine's trigger collection lists nothing it holds: the triggers are read back on a
    // Task Scheduler that does.
    if (triggers->get_Count(&count) != E_NOTIMPL) ExpectTriggers(triggers.get(), days, today);

    ITaskSettings* raw_settings = nullptr;
    ASSERT_HRESULT_SUCCEEDED(task->get_Settings(&raw_settings));
    ComPtr<ITaskSettings> settings(raw_settings);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(settings->get_StartWhenAvailable(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_HRESULT_SUCCEEDED(settings->get_DisallowStartIfOnBatteries(&flag));
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_HRESULT_SUCCEEDED(settings->get_StopIfGoingOnBatteries(&flag));
    EXPECT_EQ(flag, VARIANT_FALSE);
    BSTR raw_limit = nullptr;
    ASSERT_HRESULT_SUCCEEDED(settings->get_ExecutionTimeLimit(&raw_limit));
    EXPECT_EQ(Take(raw_limit), L"PT2H");

    IActionCollection* raw_actions = nullptr;
    ASSERT_HRESULT_SUCCEEDED(task->get_Actions(&raw_actions));
    ComPtr<IActionCollection> actions(raw_actions);
    // The same for Wine's action collection.
    if (actions->get_Count(&count) != E_NOTIMPL) ExpectAction(actions.get(), profile_folder);
  }
}

TEST_F(RunScheduleWin32Test, DailyThenWeeklyThenOff) {
  const std::string place = "the task \"" + WideToUtf8(task_) + "\" in the Task Scheduler";
  const std::wstring file = WineTaskFile();
  HRESULT result;
  for (const RunSchedule schedule : {RunSchedule::kDaily, RunSchedule::kWeekly}) {
    EXPECT_EQ(SetRunSchedule(schedule), place);
    const ComPtr<IRegisteredTask> registered = Registered(&result);
    ASSERT_HRESULT_SUCCEEDED(result);
    BSTR raw_name = nullptr;
    ASSERT_HRESULT_SUCCEEDED(registered->get_Name(&raw_name));
    EXPECT_EQ(Take(raw_name), task_);
    // What Wine's Task Scheduler keeps of a registered task: its settings.
    ITaskDefinition* raw_definition = nullptr;
    ASSERT_HRESULT_SUCCEEDED(registered->get_Definition(&raw_definition));
    ComPtr<ITaskDefinition> definition(raw_definition);
    ITaskSettings* raw_settings = nullptr;
    ASSERT_HRESULT_SUCCEEDED(definition->get_Settings(&raw_settings));
    ComPtr<ITaskSettings> settings(raw_settings);
    VARIANT_BOOL catches_up = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(settings->get_StartWhenAvailable(&catches_up));
    EXPECT_EQ(catches_up, VARIANT_TRUE);
    if (!file.empty()) {
      EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }

  EXPECT_EQ(SetRunSchedule(RunSchedule::kOff), place);
  EXPECT_EQ(Registered(&result), nullptr);
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  if (!file.empty()) {
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // Nothing left to remove.
  EXPECT_EQ(SetRunSchedule(RunSchedule::kOff), place);
}

}  // namespace
}  // namespace quillet
