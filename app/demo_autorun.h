#pragma once

#include <QObject>
#include <QString>

namespace quillet {

class TForm1;

// Runs the window without anyone at the keyboard, for a demonstration on a machine
// without a screen: presses "Install !", answers every box with its default button
// (printing what it answered), prints the status log, saves a picture of the window to
// `png_path` and closes the window, which runs the close as usual.
class DemoAutorun : public QObject {
  Q_OBJECT

 public:
  DemoAutorun(TForm1& form, QString png_path);

  // True when the picture could not be saved.
  bool failed() const { return failed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Run();
  void Answer(QWidget* dialog);

  TForm1& form_;
  QString png_path_;
  bool failed_ = false;
};

}  // namespace quillet
