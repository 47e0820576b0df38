// The program entry: the application, its one window, and the message loop.
#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/PTUnit1.h"
#include "app/demo_autorun.h"
#include "platform/instance_lock.h"
#include "platform/native_platform.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));

  quillet::NativePlatform platform = quillet::MakeNativePlatform();
  // Two updaters would share the work files: the second one leaves everything alone.
  std::unique_ptr<quillet::InstanceLock> lock;
  try {
    platform.files->EnsurePrivateFolder(platform.work_folder);
    lock = quillet::InstanceLock::TryAcquire(platform.work_folder);
  } catch (const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(quillet::kApplicationTitle),
                    QString::fromUtf8(error.what()), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
  }
  if (!lock) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(quillet::kApplicationTitle),
                    QStringLiteral("Quillet Updater is already running."), QMessageBox::Ok);
    box.exec();
    return 1;
  }

  quillet::TForm1 form(platform.Services(), quillet::BuildWindowSettings(platform));
  form.show();

  std::optional<quillet::DemoAutorun> autorun;
  if (const char* png_path = std::getenv("QUILLET_DEMO_AUTORUN"); png_path && *png_path) {
    autorun.emplace(form, QString::fromLocal8Bit(png_path));
  }
  const int result = QApplication::exec();
  return autorun && autorun->failed() ? 1 : result;
}
