/*
 * Drives the window through Qt's event loop: a zero-delay timer starts the run, and a filter on
 * the whole application catches modal dialogs as they are shown. While the button click is still
 * blocked on such a dialog, the dialog's own nested loop delivers the queued answer, which ends
 * that loop and lets the click go on. The application object must exist before this one is
 * constructed.
 */
#include "app/demo_autorun.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

#include "app/PTUnit1.h"

namespace quillet {

namespace {

void Print(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

DemoAutorun::DemoAutorun(TForm1& form, QString png_path)
    : form_(form), png_path_(std::move(png_path)) {
  qApp->installEventFilter(this);
  QTimer::singleShot(0, this, &DemoAutorun::Run);
}

bool DemoAutorun::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal()) {
      // Answered once the box runs its own loop.
      QPointer<QDialog> guarded(dialog);
      // The guard turns null if the dialog is destroyed before the timer fires.
      QTimer::singleShot(0, this, [this, guarded] {
        if (guarded) Answer(guarded);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

void DemoAutorun::Answer(QWidget* dialog) {
  // A message box is a QDialog too, so it is tested for first; otherwise it would be cancelled.
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    QAbstractButton* button = box->defaultButton();
    if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().front();
    Print(QStringLiteral("[%1] %2 -> %3")
              .arg(box->windowTitle(), box->text(), button ? button->text().remove(u'&') : QString()));
    if (button) button->click();
    return;
  }
  if (auto* other = qobject_cast<QDialog*>(dialog)) {
    Print(QStringLiteral("[%1] -> Cancel").arg(other->windowTitle()));
    other->reject();
  }
}

void DemoAutorun::Run() {
  if (auto* install = form_.findChild<QPushButton*>(QStringLiteral("btnInstall"))) {
    install->click();
  }
  form_.FlushStatus();
  Print(QStringLiteral("--- status log ---"));
  if (auto* status = form_.findChild<QTextEdit*>(QStringLiteral("Status"))) {
    Print(status->toPlainText());
  }
  Print(QStringLiteral("------------------"));
  if (form_.grab().save(png_path_, "PNG")) {
    Print(QStringLiteral("Saved a picture of the window as %1").arg(png_path_));
  } else {
    Print(QStringLiteral("Could not save a picture of the window as %1").arg(png_path_));
    failed_ = true;
  }
  // Closing comes last because the log and picture need the window; the filter still answers boxes
  // the close raises.
  form_.close();
}

}  // namespace quillet
