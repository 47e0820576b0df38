// How long the window takes to show the progress of a large apply: 262144 reports, as
// for a 256 MiB file, each rewriting the progress line, setting the gauge and letting
// events be processed. Prints the time and how often the status log was redrawn,
// against the time the event processing alone takes. A second run reports values past
// 100 throughout, as for an old file of 256 MiB patched to a new one of 1 MiB.
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/qt/main_window.h"
#include "platform/desktop.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/path_mapper_wine.h"
#include "platform/product_settings_wine.h"
#include "tests/support/memory_release_state.h"
#include "tests/support/scripted_elevation.h"
#include "tests/support/scripted_self_replacement.h"

namespace {

constexpr int kReports = 262144;

void Measure(const char* name, quillet::MainWindow& form, const std::function<int(int)>& percent_at) {
  int redraws = 0;
  const QMetaObject::Connection counting =
      QObject::connect(form.findChild<QTextEdit*>(QStringLiteral("Status"))->document(),
                       &QTextDocument::contentsChanged, [&redraws] { ++redraws; });
  quillet::Presenter& presenter = form.presenter();
  QElapsedTimer timer;
  timer.start();
  presenter.LogLine(" Processing 0%");
  for (int i = 1; i <= kReports; ++i) {
    const int percent = percent_at(i);
    presenter.SetGauge(percent);
    presenter.RemoveLastLine();
    presenter.LogLine(" Processing " + std::to_string(percent) + "%");
    presenter.ProcessMessages();
  }
  presenter.SetGauge(100);
  presenter.RemoveLastLine();
  presenter.LogLine(" Processing 100%");
  presenter.FlushStatus();
  const long long with_drawing = timer.elapsed();
  QObject::disconnect(counting);
  std::printf("%s: %d progress reports: %lld ms, status log changed %d times\n", name, kReports,
              with_drawing, redraws);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  using namespace quillet;
  const std::string nowhere = "/nonexistent-prefix";
  WineProductSettings settings(nowhere);
  WinePathMapper paths(nowhere);
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  HttpClient http;
  std::unique_ptr<Desktop> desktop = MakeNativeDesktop();
  PresenterSettings presenter_settings;
  presenter_settings.update_server = "http://127.0.0.1:9";
  presenter_settings.work_folder = TempFolder();
  std::unique_ptr<Shortcuts> shortcuts = MakeNativeShortcuts();
  std::unique_ptr<VersionResources> versions = MakeNativeVersionResources();
  ReleaseSignatures signatures("");
  quillet::testing::MemoryReleaseState release_state;
  quillet::testing::ScriptedElevation elevation;
  quillet::testing::ScriptedSelfReplacement self_replacement;
  MainWindow form(PlatformServices{settings, paths, *files, http, *desktop, *shortcuts, *versions, signatures, release_state, elevation, self_replacement},
              presenter_settings);
  form.show();

  Measure("0 ... 100", form, [](int i) {
    return static_cast<int>(static_cast<long long>(i) * 100 / kReports);
  });
  // The delta's percentage of an old file 256 times the body's length.
  Measure("past 100", form, [](int i) {
    return static_cast<int>(static_cast<long long>(i) * 100 * 256 / kReports);
  });

  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < kReports; ++i) form.presenter().ProcessMessages();
  std::printf("event processing alone: %lld ms\n", static_cast<long long>(timer.elapsed()));
  return 0;
}
