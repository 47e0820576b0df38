// The program entry: the application, its one window, and the message loop.
#include <QApplication>

#include <cstdlib>
#include <optional>

#include "app/PTUnit1.h"
#include "app/demo_autorun.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));

  quillet::TForm1 form;
  form.show();

  std::optional<quillet::DemoAutorun> autorun;
  if (const char* png_path = std::getenv("QUILLET_DEMO_AUTORUN"); png_path && *png_path) {
    autorun.emplace(form, QString::fromLocal8Bit(png_path));
  }
  const int result = QApplication::exec();
  return autorun && autorun->failed() ? 1 : result;
}
