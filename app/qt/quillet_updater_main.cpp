// The program entry of the Qt build: the application object the options call for, then
// the shared start-up with Qt's boxes and window.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/main_window.h"
#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/qt/long_time_format_qt.h"
#include "app/presenter.h"
#include "app/startup.h"

namespace quillet {
namespace {

// The Qt window as the start-up sees it.
class QtWindow : public AppWindow {
 public:
  QtWindow(PlatformServices services, PresenterSettings settings)
      : window_(services, std::move(settings)) {}

  Presenter& presenter() override { return window_.presenter(); }
  MainView& view() override { return window_; }
  void Show() override { window_.show(); }
  bool SavePicture(const std::string& path) override {
    return window_.grab().save(QString::fromLocal8Bit(path.c_str()), "PNG");
  }
  int RunUntilClosed() override { return QApplication::exec(); }

 private:
  MainWindow window_;
};

StartupHooks QtHooks() {
  StartupHooks hooks;
  hooks.tell = [](BoxIcon icon, const std::string& message) {
    QMessageBox box(icon == BoxIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromUtf8(kApplicationTitle), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  hooks.time_format = [] { return LongTimeFormatFor(QLocale::system()); };
  hooks.make_window = [](PlatformServices services, PresenterSettings settings) {
    return std::unique_ptr<AppWindow>(std::make_unique<QtWindow>(services, std::move(settings)));
  };
  return hooks;
}

// Where the line goes that says the window cannot be shown: the output of an unattended
// run, else the error output.
std::FILE* no_display_output = stderr;
QtMessageHandler qt_handler = nullptr;

// Qt ends the program (abort) when its window system cannot start, for lack of a display
// above all. The run ends instead with the failure status and a line saying why.
void EndWhenNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (qt_handler != nullptr) qt_handler(type, context, message);
    return;
  }
  std::fputs("Cannot show the window: no display could be opened (is DISPLAY set?)\n",
             no_display_output);
  std::fflush(no_display_output);
  std::_Exit(static_cast<int>(ExitStatus::kFailed));
}

}  // namespace
}  // namespace quillet

int main(int argc, char* argv[]) {
  // A reader of the unattended output that goes away (a pipe into head) must not end the
  // run halfway: its writes fail and the work goes on to its end.
  std::signal(SIGPIPE, SIG_IGN);
  const quillet::CommandLine options =
      quillet::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto answered = quillet::AnswerWithoutRunning(options)) return *answered;
  if (options.unattended && !options.show_window) {
    // No window: this runs where there is no display at all.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));
    return quillet::RunUpdater(options, quillet::QtHooks());
  }
  quillet::no_display_output = options.unattended ? stdout : stderr;
  quillet::qt_handler = qInstallMessageHandler(quillet::EndWhenNoDisplay);
  QApplication application(argc, argv);
  qInstallMessageHandler(quillet::qt_handler);
  QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));
  return quillet::RunUpdater(options, quillet::QtHooks());
}
