// The program entry of the Qt build: the application object the options call for, then
// the shared start-up with Qt's boxes and window.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/main_window.h"
#include "app/command_line.h"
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

}  // namespace
}  // namespace quillet

int main(int argc, char* argv[]) {
  const quillet::CommandLine options =
      quillet::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto answered = quillet::AnswerWithoutRunning(options)) return *answered;
  if (options.unattended && !options.show_window) {
    // No window: this runs where there is no display at all.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));
    return quillet::RunUpdater(options, quillet::QtHooks());
  }
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));
  return quillet::RunUpdater(options, quillet::QtHooks());
}
