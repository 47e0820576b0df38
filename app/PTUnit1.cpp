/*
 * Shows the updater's window and carries out what the upgrade commands ask of it. An Install or
 * Update Help click goes through RunCommand to commands_, which calls back into the window for log
 * lines, gauge, boxes and the browse dialog. The commands run on the window's own thread, and
 * ProcessMessages keeps the window alive meanwhile, so a click or a close can arrive in the middle
 * of one. Log and gauge changes go into log_ and gauge_value_ first; FlushStatus then copies them
 * to the widgets. Closing waits for running commands, then offers the feedback e-mail.
 */
#include "app/PTUnit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/feedback.h"
#include "platform/native_platform.h"
#include "platform/quillet_error.h"
#include "upgrade/CRC.h"

namespace quillet {

namespace {

constexpr const char* kCaption = "Quillet Upgrader V2.0 \u00a9 2026 Marnhold Labs";
constexpr const char* kAboutText =
    "Quillet Upgrader V2.0.  This program upgrades Tobrins Quillet to the latest version.  "
    "For news, help and our other products, visit Marnhold Labs on the web at "
    "https://www.marnhold-labs.example/";
constexpr const char* kProductFolder = "c:\\program files\\marnhold\\tobrin's quillet";
// The widgets in FormCreate sit at fixed positions inside this size: the log, for one, ends at 8 +
// 624 = 632 across and 84 + 185 = 269 down.
constexpr int kWidth = 638;
constexpr int kHeight = 281;
// Progress can arrive hundreds of thousands of times in one apply; drawing it at most
// this often keeps drawing from dominating the work while it still looks live.
constexpr int kDrawIntervalMs = 50;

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

// Turns "host//" into "host"; a text of slashes alone comes out empty, and the empty test must
// come first because back() needs a character.
std::string WithoutTrailingSlashes(std::string server) {
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

}  // namespace

WindowSettings BuildWindowSettings(const NativePlatform& platform) {
  WindowSettings settings;
  settings.update_server = QUILLET_DEFAULT_UPDATE_SERVER;
  if (const char* server = std::getenv("QUILLET_UPDATE_SERVER"); server && *server) {
    settings.update_server = server;
  }
  settings.update_server = WithoutTrailingSlashes(std::move(settings.update_server));
  settings.feedback_address = QUILLET_DEFAULT_FEEDBACK_ADDRESS;
  settings.work_folder = platform.work_folder;
  return settings;
}

TForm1::TForm1(PlatformServices services, WindowSettings settings, QWidget* parent)
    : QWidget(parent), services_(services), settings_(std::move(settings)) {
  FormCreate();
}

// The HTTP service outlives the window and its handlers capture this, so they are removed here;
// otherwise a later transfer could call into a destroyed window. A wait cursor still set is taken
// back, as it applies to the whole application.
TForm1::~TForm1() {
  services_.http.SetPumpHandler(nullptr);
  services_.http.SetProgressHandler(nullptr);
  if (busy_cursor_) QApplication::restoreOverrideCursor();
}

// Builds the widgets first and connects the services last, because the HTTP handlers and commands_
// reach the gauge, caption and log through pointers that are null until then. The child widgets
// have this window as parent, which deletes them.
void TForm1::FormCreate() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(WindowFont(11));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  setFixedSize(kWidth, kHeight);

  auto make_button = [this](QPushButton*& button, const char* name, const char* text,
                            QRect geometry, void (TForm1::*handler)()) {
    button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    connect(button, &QPushButton::clicked, this, handler);
  };
  make_button(btnInstall, "btnInstall", "Install !", {8, 8, 113, 25}, &TForm1::btnInstallClick);
  make_button(btnUpdateHelp, "btnUpdateHelp", "Update Help", {127, 8, 82, 25},
              &TForm1::btnUpdateHelpClick);
  make_button(btnAbout, "btnAbout", "About", {215, 8, 89, 25}, &TForm1::btnAboutClick);

  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setGeometry(310, 8, 315, 25);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setTextVisible(true);
  Gauge1->setAlignment(Qt::AlignCenter);

  lblMain = new QLabel(QStringLiteral("Status: Ready"), this);
  lblMain->setObjectName(QStringLiteral("lblMain"));
  lblMain->setFont(WindowFont(16));
  lblMain->setGeometry(8, 49, 101, 20);
  // Captions can carry outside text (a path, a server's answer): never markup.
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
  // FlushStatus keeps removing and inserting text, and an undo history of that would grow for as
  // long as a command logs.
  Status->setUndoRedoEnabled(false);

  // The Tab key goes from the log to Install, About and then Update Help, which differs from the
  // buttons' order on screen.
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

  // There may be no screen to centre on. With a free area of 1920 by 1040 at 0, 0 the centre is
  // 959, 519 and the window's corner goes to 640, 379.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }

  draw_timer_.setSingleShot(true);
  connect(&draw_timer_, &QTimer::timeout, this, &TForm1::FlushStatus);

  time_format_ = LongTimeFormatFor(QLocale::system());
  commands_ = std::make_unique<UpgradeCommands>(*this, services_, settings_.update_server,
                                                settings_.work_folder);
  services_.http.SetPumpHandler([this] { ProcessMessages(); });
  services_.http.SetProgressHandler(
      [this](std::int64_t received, std::int64_t length) { HttpCli1DocData(received, length); });
}

// --- Commands -------------------------------------------------------------------------

void TForm1::RunCommand(const std::function<void()>& command) {
  // A counter, not a flag: a click handled by ProcessMessages can start a second command inside
  // the first, and the cursor and a waiting close are dealt with only when the outermost has
  // ended.
  ++running_commands_;
  try {
    command();
  } catch (const std::exception& error) {
    // The count is still up while the error box is open, so a close asked for during that time
    // waits too.
    ShowError(error.what());
  } catch (...) {
    ShowError("The command ended with an unexpected error.");
  }
  --running_commands_;
  FlushStatus();
  if (running_commands_ == 0) {
    if (busy_cursor_) SetBusyCursor(false);
    if (close_requested_) {
      close_requested_ = false;
      // From the event loop, not from inside the button's signal.
      QTimer::singleShot(0, this, &QWidget::close);
    }
  }
}

void TForm1::btnInstallClick() {
  RunCommand([this] { commands_->btnInstallClick(); });
}

void TForm1::btnUpdateHelpClick() {
  RunCommand([this] { commands_->btnUpdateHelpClick(); });
}

void TForm1::btnAboutClick() { Inform(kAboutText); }

// The percentage is clamped before the cast so that it fits an int. 512 of 2048 bytes gives 25;
// 3000 of 2000 gives 150, cut to 101, which SetGauge stores as 100.
void TForm1::HttpCli1DocData(std::int64_t received, std::int64_t length) {
  // A zero length would divide by zero; like an unknown one it shows 0.
  SetGauge(length > 0 ? static_cast<int>(std::clamp<std::int64_t>(received * 100 / length, -1, 101))
                      : 0);
}

// --- Status log, caption and gauge ------------------------------------------------------

QString TForm1::TimePrefix() {
  // Progress lines come by the thousand each second: format each second once.
  const QTime now = QTime::currentTime();
  const int second = now.msecsSinceStartOfDay() / 1000;
  if (second != time_prefix_second_) {
    time_prefix_second_ = second;
    time_prefix_ = FormatLongTime(time_format_, now.hour(), now.minute(), now.second());
  }
  return time_prefix_;
}

void TForm1::AddLogEntry(QString text, bool red) {
  log_.push_back({std::move(text), red});
  StatusChanged();
}

void TForm1::LogLine(std::string_view message) { AddLogEntry(TimePrefix() + FromUtf8(message), false); }

void TForm1::AppendLine(std::string_view text) { AddLogEntry(FromUtf8(text), false); }

void TForm1::LogRedLine(std::string_view message) {
  AddLogEntry(TimePrefix() + FromUtf8(message), true);
}

void TForm1::RemoveLastLine() {
  if (log_.empty()) return;
  log_.pop_back();
  // When a drawn line is removed, the count of unchanged lines drops with it. With 5 lines drawn,
  // removing one and adding another gives log_ 5 entries again but leaves log_lines_drawn_ at 4,
  // which tells FlushStatus that the fifth line is out of date.
  log_lines_drawn_ = std::min(log_lines_drawn_, log_.size());
  StatusChanged();
}

void TForm1::SetStatusCaption(std::string_view text) {
  lblMain->setText(FromUtf8(text));
  // The caption grows with its text, as a self-sizing label does.
  lblMain->resize(std::max(101, lblMain->sizeHint().width()), 20);
}

void TForm1::SetGauge(int percent) {
  // Compared with the old value before that is overwritten: going from 99 to 100 draws at once,
  // while a second 100 does not count as reaching the end.
  const bool reaches_end = percent >= 100 && gauge_value_ != 100;
  gauge_value_ = std::clamp(percent, 0, 100);
  // Reaching the end of a transfer or apply is shown at once; progress that stays above
  // the end (an old file longer than the patch) is throttled like any other.
  if (reaches_end) {
    FlushStatus();
  } else {
    StatusChanged();
  }
}

// The first change finds since_drawn_ not started and is drawn at once. A change 20 ms after a
// drawing starts the timer for the remaining 30 ms, and further ones until then rely on that same
// timer, so the last change is shown even if nothing follows it.
void TForm1::StatusChanged() {
  if (!since_drawn_.isValid() || since_drawn_.elapsed() >= kDrawIntervalMs) {
    FlushStatus();
  } else if (!draw_timer_.isActive()) {
    draw_timer_.start(static_cast<int>(kDrawIntervalMs - since_drawn_.elapsed()));
  }
}

void TForm1::FlushStatus() {
  draw_timer_.stop();
  since_drawn_.start();
  if (Gauge1->value() != gauge_value_) Gauge1->setValue(gauge_value_);
  // Both counts are needed: after a removal log_lines_drawn_ can equal the log's size while the
  // widget still shows the removed line.
  if (log_lines_drawn_ == log_.size() && widget_lines_ == log_.size()) return;

  QTextDocument* document = Status->document();
  QTextCursor cursor(document);
  if (log_lines_drawn_ == 0) {
    document->clear();
    widget_lines_ = 0;
  } else if (widget_lines_ > log_lines_drawn_) {
    // Drop the lines that changed: from the end of the last unchanged line on.
    const QTextBlock last_kept = document->findBlockByNumber(static_cast<int>(log_lines_drawn_) - 1);
    // A block's length includes its separator, so this is the end of the kept line's text.
    // Selecting from here takes the following separator too and leaves no empty line behind.
    cursor.setPosition(last_kept.position() + last_kept.length() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    widget_lines_ = log_lines_drawn_;
  }
  cursor.movePosition(QTextCursor::End);
  for (std::size_t i = widget_lines_; i < log_.size(); ++i) {
    QTextCharFormat format;
    if (log_[i].red) format.setForeground(Qt::red);  // other lines keep the text colour
    // An empty document already has one block, which the first entry fills; later entries each
    // open their own.
    if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(log_[i].text, format);
  }
  widget_lines_ = log_.size();
  log_lines_drawn_ = log_.size();
  QScrollBar* bar = Status->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TForm1::SetBusyCursor(bool busy) {
  // Override cursors stack in Qt, so each set needs exactly one restore; ignoring a repeated
  // request keeps the window to one entry on that stack.
  if (busy == busy_cursor_) return;
  busy_cursor_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TForm1::SetInstallEnabled(bool enabled) { btnInstall->setEnabled(enabled); }

// --- Boxes and the browse dialog ---------------------------------------------------------

bool TForm1::Confirm(std::string_view question, Buttons buttons) {
  // The box holds up the command until it is answered, so the log is brought up to date first.
  FlushStatus();
  const bool yes_no = buttons == Buttons::kYesNo;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), FromUtf8(question),
                  yes_no ? (QMessageBox::Yes | QMessageBox::No)
                         : (QMessageBox::Ok | QMessageBox::Cancel),
                  this);
  box.setDefaultButton(yes_no ? QMessageBox::Yes : QMessageBox::Ok);
  // Escape or closing the box gives this button and so counts as a refusal.
  box.setEscapeButton(yes_no ? QMessageBox::No : QMessageBox::Cancel);
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

void TForm1::Inform(std::string_view message) {
  FlushStatus();
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), FromUtf8(message),
                  QMessageBox::Ok, this);
  // The text can come from outside (a version page, a path): shown as written, never
  // rendered as markup that could load files or draw links.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TForm1::ShowError(std::string_view message) {
  FlushStatus();
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), FromUtf8(message),
                  QMessageBox::Ok, this);
  // The text can come from outside (a version page, a path): shown as written, never
  // rendered as markup that could load files or draw links.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

std::optional<std::string> TForm1::BrowseForProduct() {
  FlushStatus();
  // The dialog opens in the product's usual folder if that can be mapped and exists here, else in
  // the home folder.
  QString folder = QDir::homePath();
  if (std::optional<std::string> mapped = services_.paths.ToNativePath(kProductFolder)) {
    const QString product_folder = QFile::decodeName(QByteArray::fromStdString(*mapped));
    if (QFileInfo(product_folder).isDir()) folder = product_folder;
  }
  OpenDialog2->setDirectory(folder);
  OpenDialog2->selectFile(QStringLiteral("quillet.exe"));
  if (OpenDialog2->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList picked = OpenDialog2->selectedFiles();
  if (picked.isEmpty()) return std::nullopt;
  return QFile::encodeName(picked.front()).toStdString();
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

// Calls the command directly rather than through RunCommand, so a failure passes to the caller.
void TForm1::RunUpdateHelp() { commands_->btnUpdateHelpClick(); }

// --- Closing -----------------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_commands_ > 0) {
    // Stopping a command midway could leave a product half upgraded: the window closes
    // once the running command has ended.
    close_requested_ = true;
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  try {
    const std::string path = services_.settings.ReadText("path");
    const std::string regpath = services_.settings.ReadText("regpath");

    if (!Confirm("Would you like to leave us some feedback?", Buttons::kYesNo)) return;

    auto checksum = [this](const std::string& dos_path) -> std::uint32_t {
      // A checksum of 0 stands for an empty path, or for one with no native counterpart.
      if (dos_path.empty()) return 0;
      const std::optional<std::string> native = services_.paths.ToNativePath(dos_path);
      return native ? FileCrc32(*native).crc : 0;
    };
    FeedbackFacts facts;
    facts.regpath_crc = checksum(regpath);
    facts.path_crc = checksum(path);
    facts.computer = settings_.read_computer_info ? settings_.read_computer_info() : ComputerInfo{};
    const QDate bios_date(facts.computer.bios_year, facts.computer.bios_month,
                          facts.computer.bios_day);
    // A date that does not exist, such as one with month 0, leaves bios_date as it was.
    if (bios_date.isValid()) {
      facts.bios_date = QLocale::system().toString(bios_date, QLocale::ShortFormat).toStdString();
    }
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      // Qt gives the geometry in scaled units: 1280 by 720 at a ratio of 1.5 is 1920 by 1080 real
      // pixels.
      const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
      facts.screen_width = pixels.width();
      facts.screen_height = pixels.height();
      facts.bits_per_pixel = screen->depth();
    }
    facts.monitors = static_cast<int>(QGuiApplication::screens().size());

    MainMemo = FeedbackLines(facts);
    services_.desktop.OpenUrl(FeedbackMailAddress(settings_.feedback_address, MainMemo));
  } catch (const std::exception& error) {
    // A settings value of the wrong type: say so, and close without the feedback.
    ShowError(error.what());
  }
}

}  // namespace quillet
