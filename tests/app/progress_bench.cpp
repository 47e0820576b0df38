// How long the window takes to show the progress of a large apply: 262144 reports, as
// for a 256 MiB file, each rewriting the progress line, setting the gauge and letting
// events be processed. Prints the time and how often the status log was redrawn,
// against the time the event processing alone takes.
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>
#include <memory>
#include <string>

#include "app/PTUnit1.h"
#include "platform/desktop.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/path_mapper_wine.h"
#include "platform/product_settings_wine.h"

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
  WindowSettings window_settings;
  window_settings.update_server = "http://127.0.0.1:9";
  window_settings.work_folder = TempFolder();
  std::unique_ptr<Shortcuts> shortcuts = MakeNativeShortcuts();
  std::unique_ptr<VersionResources> versions = MakeNativeVersionResources();
  TForm1 form(PlatformServices{settings, paths, *files, http, *desktop, *shortcuts, *versions},
              window_settings);
  form.show();

  int redraws = 0;
  QObject::connect(form.findChild<QTextEdit*>(QStringLiteral("Status"))->document(),
                   &QTextDocument::contentsChanged, [&redraws] { ++redraws; });

  constexpr int kReports = 262144;
  QElapsedTimer timer;
  timer.start();
  form.LogLine(" Processing 0%");
  for (int i = 1; i <= kReports; ++i) {
    const int percent = static_cast<int>(static_cast<long long>(i) * 100 / kReports);
    form.SetGauge(percent);
    form.RemoveLastLine();
    form.LogLine(" Processing " + std::to_string(percent) + "%");
    form.ProcessMessages();
  }
  form.FlushStatus();
  const long long with_drawing = timer.elapsed();

  timer.restart();
  for (int i = 0; i < kReports; ++i) form.ProcessMessages();
  const long long events_alone = timer.elapsed();

  std::printf("%d progress reports: %lld ms, status log redrawn %d times; "
              "event processing alone: %lld ms\n",
              kReports, with_drawing, redraws, events_alone);
  return 0;
}
