// Scheduled runs as a task of the current user in the Task Scheduler, through its COM
// interface: it runs the .exe where it lies, with the user's own rights, so setting it up
// needs no administrator.

#include <windows.h>
#include <objbase.h>
#include <taskschd.h>

#include <string>

#include "platform/com_win32.h"
#include "platform/quillet_error.h"
#include "platform/run_schedule.h"
#include "platform/scheduled_task_win32.h"
#include "platform/win32_text.h"

namespace quillet {

// Connects to the Task Scheduler, then either deletes this account's task or builds a definition
// and registers it under the same name. Each step throws on failure, so a later one can rely on
// the pointers before it.
std::string SetRunSchedule(RunSchedule schedule) {
  const Account account = CurrentAccount();
  const std::wstring task = ScheduledTaskName(account);
  if (!EnsureCom()) throw QuilletError("Cannot reach the Task Scheduler: COM did not start");
  const TextStrings text;

  void* raw_service = nullptr;
  HRESULT result = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskService, &raw_service);
  if (FAILED(result)) ThrowTaskError("Cannot reach the Task Scheduler for", task, result);
  ComPtr<ITaskService> service(static_cast<ITaskService*>(raw_service));
  VARIANT none = {};  // VT_EMPTY: this computer, this user
  // Connect has to come before any other call on the service; GetFolder fails on an unconnected
  // one.
  result = service->Connect(none, none, none, none);
  if (FAILED(result)) ThrowTaskError("Cannot reach the Task Scheduler for", task, result);
  ITaskFolder* raw_folder = nullptr;
  // The root folder, where both the delete and the registration look the task up by name.
  result = service->GetFolder(text.Make(L"\\"), &raw_folder);
  if (FAILED(result)) ThrowTaskError("Cannot reach the Task Scheduler for", task, result);
  ComPtr<ITaskFolder> folder(raw_folder);

  const std::string place = "the task \"" + WideToUtf8(task) + "\" in the Task Scheduler";
  if (schedule == RunSchedule::kOff) {
    result = folder->DeleteTask(text.Make(task), 0);
    // A task that does not exist counts as removed, so kOff twice in a row succeeds both times.
    if (FAILED(result) && result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      ThrowTaskError("Cannot remove the task", task, result);
    }
    return place;
  }
  // Built in memory only: if this throws, a task registered earlier stays as it was.
  const ComPtr<ITaskDefinition> definition =
      MakeScheduledRunTask(service.get(), schedule, account, text);
  IRegisteredTask* raw_registered = nullptr;
  // Create-or-update overwrites the task of that name, so going from kDaily to kWeekly leaves one
  // task, not two. The interactive token needs no password, hence the empty user and password, but
  // the task then runs only while the user is logged on.
  result = folder->RegisterTaskDefinition(text.Make(task), definition.get(), TASK_CREATE_OR_UPDATE,
                                          none, none, TASK_LOGON_INTERACTIVE_TOKEN, none,
                                          &raw_registered);
  if (FAILED(result)) ThrowTaskError("Cannot register the task", task, result);
  ComPtr<IRegisteredTask> registered(raw_registered);
  return place;
}

}  // namespace quillet
