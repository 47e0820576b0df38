#include "app/qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

constexpr int kWidth = 638;
constexpr int kHeight = 281;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont WindowFont(int pixel_size) {
  QFont font;
  // The window's classic face where installed, else the system's sans-serif.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_size);
  return font;
}

// A box whose text is shown as written: it can come from outside (a version page, a
// path, a registry value), and rendered as markup it could load files or draw links.
int RunBox(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace

MainWindow::MainWindow(PlatformServices services, PresenterSettings settings, QWidget* parent)
    : QWidget(parent) {
  FormCreate();
  presenter_ = std::make_unique<Presenter>(services, std::move(settings));
  presenter_->SetView(this);
}

MainWindow::~MainWindow() {
  presenter_.reset();
  if (busy_cursor_) QApplication::restoreOverrideCursor();
}

void MainWindow::FormCreate() {
  setObjectName(QStringLiteral("Form1"));
  setFont(WindowFont(11));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  setFixedSize(kWidth, kHeight);

  auto make_button = [this](QPushButton*& button, const char* name, const char* text,
                            QRect geometry, void (Presenter::*handler)()) {
    button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    // Enter presses the focused button, as in a dialog (and in the Win32 window): a
    // push button outside a QDialog is not auto-default unless told.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, [this, handler] { (*presenter_.*handler)(); });
  };
  make_button(btnInstall, "btnInstall", "Install !", {8, 8, 113, 25}, &Presenter::btnInstallClick);
  make_button(btnUpdateHelp, "btnUpdateHelp", "Update Help", {127, 8, 82, 25},
              &Presenter::btnUpdateHelpClick);
  make_button(btnAbout, "btnAbout", "About", {215, 8, 89, 25}, &Presenter::btnAboutClick);

  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setGeometry(310, 8, 315, 25);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setTextVisible(true);
  Gauge1->setAlignment(Qt::AlignCenter);

  lblMain = new QLabel(this);
  lblMain->setObjectName(QStringLiteral("lblMain"));
  lblMain->setFont(WindowFont(16));
  lblMain->setGeometry(8, 49, 101, 20);
  // The caption can carry outside text: never markup.
  lblMain->setTextFormat(Qt::PlainText);

  Status = new QTextEdit(this);
  Status->setObjectName(QStringLiteral("Status"));
  Status->setGeometry(8, 84, 624, 185);
  Status->setReadOnly(true);
  Status->setAcceptRichText(false);
  Status->setLineWrapMode(QTextEdit::NoWrap);
  Status->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Read-only text still takes the keyboard, so the log can be scrolled and copied.
  Status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Status->setFocusPolicy(Qt::StrongFocus);
  Status->setUndoRedoEnabled(false);

  setTabOrder(Status, btnInstall);
  setTabOrder(btnInstall, btnAbout);
  setTabOrder(btnAbout, btnUpdateHelp);
  Status->setFocus();

  OpenDialog2 = new QFileDialog(this);
  OpenDialog2->setObjectName(QStringLiteral("OpenDialog2"));
  OpenDialog2->setFileMode(QFileDialog::ExistingFile);
  OpenDialog2->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog2->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog2->setNameFilters({QStringLiteral("quillet.exe (quillet.exe)")});

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
}

// --- What the presenter shows ----------------------------------------------------------

void MainWindow::ShowLogLines(std::size_t first, const std::vector<LogEntry>& lines) {
  QTextDocument* document = Status->document();
  QTextCursor cursor(document);
  first = std::min(first, status_lines_);
  if (first == 0) {
    document->clear();
    status_lines_ = 0;
  } else if (status_lines_ > first) {
    // Drop the lines that changed: from the end of the last unchanged line on.
    const QTextBlock last_kept = document->findBlockByNumber(static_cast<int>(first) - 1);
    cursor.setPosition(last_kept.position() + last_kept.length() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    status_lines_ = first;
  }
  cursor.movePosition(QTextCursor::End);
  for (std::size_t i = status_lines_; i < lines.size(); ++i) {
    QTextCharFormat format;
    if (lines[i].red) format.setForeground(Qt::red);  // other lines keep the text colour
    if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
    // Plain text: the lines carry paths and server answers.
    cursor.insertText(FromUtf8(lines[i].text), format);
  }
  status_lines_ = lines.size();
  QScrollBar* bar = Status->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void MainWindow::SetGauge(int percent) { Gauge1->setValue(percent); }

void MainWindow::SetStatusCaption(std::string_view text) {
  const QString caption = FromUtf8(text);
  if (caption == lblMain->text()) return;
  lblMain->setText(caption);
  // At least its laid-out size, and as wide as its text, as a self-sizing label is: the
  // first caption too, whose text the laid-out size does not hold in every font.
  lblMain->resize(std::max(101, lblMain->sizeHint().width()), 20);
}

void MainWindow::SetWindowCaption(std::string_view text) { setWindowTitle(FromUtf8(text)); }

void MainWindow::SetInstallEnabled(bool enabled) { btnInstall->setEnabled(enabled); }

void MainWindow::SetBusyCursor(bool busy) {
  if (busy == busy_cursor_) return;
  busy_cursor_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

// --- Boxes and the browse dialog ---------------------------------------------------------

bool MainWindow::Ask(std::string_view title, std::string_view question, Buttons buttons) {
  const bool yes_no = buttons == Buttons::kYesNo;
  QMessageBox box(QMessageBox::Question, FromUtf8(title), FromUtf8(question),
                  yes_no ? (QMessageBox::Yes | QMessageBox::No)
                         : (QMessageBox::Ok | QMessageBox::Cancel),
                  this);
  box.setDefaultButton(yes_no ? QMessageBox::Yes : QMessageBox::Ok);
  box.setEscapeButton(yes_no ? QMessageBox::No : QMessageBox::Cancel);
  const int answer = RunBox(box);
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

void MainWindow::Inform(std::string_view title, std::string_view message) {
  QMessageBox box(QMessageBox::NoIcon, FromUtf8(title), FromUtf8(message), QMessageBox::Ok, this);
  RunBox(box);
}

void MainWindow::ShowError(std::string_view title, std::string_view message) {
  QMessageBox box(QMessageBox::Critical, FromUtf8(title), FromUtf8(message), QMessageBox::Ok,
                  this);
  RunBox(box);
}

std::optional<std::string> MainWindow::Browse(const std::string& start_folder) {
  OpenDialog2->setDirectory(start_folder.empty()
                                ? QDir::homePath()
                                : QFile::decodeName(QByteArray::fromStdString(start_folder)));
  OpenDialog2->selectFile(QStringLiteral("quillet.exe"));
  if (OpenDialog2->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList picked = OpenDialog2->selectedFiles();
  if (picked.isEmpty()) return std::nullopt;
  // File names keep their bytes, whatever their encoding.
  return QFile::encodeName(picked.front()).toStdString();
}

void MainWindow::ProcessEvents() { QCoreApplication::processEvents(); }

ScreenFacts MainWindow::Screen() {
  ScreenFacts facts;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
    facts.width = pixels.width();
    facts.height = pixels.height();
    facts.bits_per_pixel = screen->depth();
  }
  facts.monitors = static_cast<int>(QGuiApplication::screens().size());
  return facts;
}

std::string MainWindow::ShortDate(int year, int month, int day) {
  const QDate date(year, month, day);
  // The default locale is the user's, unless a caller fixed another.
  return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat).toStdString()
                        : std::string();
}

void MainWindow::Close() {
  // From the event loop, not from inside the button's signal.
  QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (presenter_->CloseRequested()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace quillet
