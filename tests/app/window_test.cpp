/*
 * Drives the real main window by clicks and keys through upgrading, updating the help file,
 * browsing and closing, on a Wine-style prefix and a local HTTP server. A test builds a Rig, lays
 * out files and settings (Release does so for an upgrade), opens the window and queues the
 * expected answers in a BoxAnswerer before it clicks. That order matters: a click runs the whole
 * command, boxes included, and returns when the command is over. Results are then read from the
 * disk, the status log and the addresses RecordingDesktop kept.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/main_window.h"
#include "app/qt/long_time_format_qt.h"
#include "platform/desktop.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/path_mapper_wine.h"
#include "platform/product_settings_wine.h"
#include "platform/quillet_error.h"
#include "tests/support/http_test_server.h"
#include "tests/support/memory_release_state.h"
#include "tests/support/scripted_elevation.h"
#include "tests/support/scripted_self_replacement.h"
#include "tests/support/temp_dir.h"
#include "tools/patch_maker.h"
#include "tools/wine_writers.h"

namespace quillet {
namespace {

using testing::HttpTestServer;
using testing::TempDir;

// The same place as kProductFolder, written as the product's settings hold it: C: is drive_c below
// the prefix. The two must change together, or the settings point where no product file was laid
// out.
constexpr const char* kInstallDos = "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe";
// Relative to the prefix and ending in a slash, since ProductFile simply joins prefix, folder and
// name.
constexpr const char* kProductFolder = "drive_c/Program Files/Marnhold/Tobrin's Quillet/";

// A file that cannot be opened reads as no bytes, so a comparison with expected contents fails
// instead of stopping here.
std::string ReadAll(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Makes the missing parent folders. A failed QVERIFY marks the test as failed but returns from
// this helper only; the caller goes on.
void WriteAll(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  QFile file(QString::fromStdString(path));
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
           static_cast<qint64>(bytes.size()));
}

// The CRC-32 as eight upper-case digits, used both for the container's file name and for the
// feedback text.
QString CrcHex(std::string_view bytes) {
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                          static_cast<uInt>(bytes.size()));
  // Padded with zeros to eight places: 0x12ABCD becomes "0012ABCD". toUpper is needed because
  // arg() writes hexadecimal digits in lower case.
  return QStringLiteral("%1").arg(static_cast<qulonglong>(crc), 8, 16, QChar(u'0')).toUpper();
}

// The product window is there for the first `looks_with_window` looks; addresses handed
// to the desktop are kept.
class RecordingDesktop : public Desktop {
 public:
  // Counts down with each look: 1 makes the product appear open once and closed from then on.
  int looks_with_window = 0;
  std::vector<std::string> opened;

  bool IsWindowPresent(std::string_view) override {
    // Stops the countdown at 0, so later looks keep finding no window.
    if (looks_with_window == 0) return false;
    --looks_with_window;
    return true;
  }
  void OpenUrl(const std::string& address) override { opened.push_back(address); }
};

// Settings whose values are all stored with a type other than text.
class WrongTypeSettings : public ProductSettings {
 public:
  std::string ReadText(std::string_view name) override {
    // Begins with "The setting", the text by which FeedbackWithWrongSettingTypeStillCloses
    // recognises the error box.
    throw QuilletError("The setting \"" + std::string(name) + "\" is not text");
  }
};

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  // Stays NoButton for a box that was not in the script or lacked the scripted button.
  QMessageBox::StandardButton answered = QMessageBox::NoButton;  // the button that closed it
};

// Answers the window's modal boxes from a script, keeping what each one showed. A box
// beyond the script is answered with its escape button and fails the test.
class BoxAnswerer : public QObject {
 public:
  struct Answer {
    // Compared with the start of the box's text only, so a script need not repeat long texts.
    QString text_starts;
    QMessageBox::StandardButton button;
    // Called after the text was checked and before the button is pressed, which lets a test look
    // at the window, or act on it, in the middle of a command.
    std::function<void()> before;  // runs while the box is up
    // `button` is not used then; which button Qt took the key for is found in SeenBox::answered.
    bool escape = false;  // Esc is pressed instead of `button`
  };

  // A filter on the application object sees the events of all its widgets, so boxes are caught
  // without knowing who opens them. The answerer must exist before the action that opens a box.
  BoxAnswerer() { qApp->installEventFilter(this); }
  ~BoxAnswerer() override { qApp->removeEventFilter(this); }

  // Used up from the front, in the order the boxes come. Tests check that it ends empty, which
  // shows that each expected box did appear.
  std::deque<Answer> script;
  std::vector<SeenBox> seen;
  // Run when a file dialog comes up, instead of a message box answer.
  std::function<void(QFileDialog*)> on_file_dialog;

  QStringList Texts() const {
    QStringList texts;
    for (const SeenBox& box : seen) texts << box.text;
    return texts;
  }

 protected:
  // Only notices dialogs being shown and passes the event on, so the dialog still appears as
  // usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QDialog*>(watched)) {
        // The dialog may be gone before the timer fires; the guarded pointer is null then.
        QPointer<QDialog> guarded(dialog);
        // Answered from the box's own loop, once it runs.
        QTimer::singleShot(0, this, [this, guarded] {
          // Leaves a dialog alone when another modal one is in front of it or when it is not
          // modal.
          if (guarded && QApplication::activeModalWidget() == guarded) AnswerBox(guarded);
        });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Each path through here for a file dialog or message box closes it, even after a failure: an
  // open box would keep its modal loop, and with it the test, waiting.
  void AnswerBox(QDialog* dialog) {
    if (auto* file_dialog = qobject_cast<QFileDialog*>(dialog)) {
      if (on_file_dialog) on_file_dialog(file_dialog);
      // Follows the callback, so the callback can read the dialog and the browse then ends as
      // cancelled.
      file_dialog->reject();
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box == nullptr) return;
    // Recorded before the checks, so that `seen` also holds the boxes that fail them.
    seen.push_back({box->windowTitle(), box->text(), box->icon()});
    // Box texts can carry outside data: every box shows its text as written.
    if (box->textFormat() != Qt::PlainText) {
      // qFail records the failure and returns, so the box is still answered below.
      QTest::qFail(qPrintable(QStringLiteral("box \"%1\" may render markup").arg(box->text())),
                   __FILE__, __LINE__);
    }
    if (script.empty()) {
      QTest::qFail(qPrintable(QStringLiteral("unexpected box: ") + box->text()), __FILE__,
                   __LINE__);
      // escapeButton() is null when Qt finds no button fit for Esc; reject() closes the box then.
      box->escapeButton() ? box->escapeButton()->click() : box->reject();
      return;
    }
    // A copy, as pop_front destroys the element. The entry is also off the script before the
    // callback runs, so another box opened meanwhile meets the next one.
    Answer answer = script.front();
    script.pop_front();
    // A wrong text fails the test, yet the scripted button is still pressed so that the command
    // can end.
    if (!box->text().startsWith(answer.text_starts)) {
      QTest::qFail(qPrintable(QStringLiteral("box \"%1\" where \"%2\" was expected")
                                  .arg(box->text(), answer.text_starts)),
                   __FILE__, __LINE__);
    }
    if (answer.before) answer.before();
    if (answer.escape) {
      QTest::keyClick(box, Qt::Key_Escape);
      // Asked from the box after the key press, because the script does not say which button Esc
      // stands for.
      seen.back().answered = box->standardButton(box->clickedButton());
      return;
    }
    QAbstractButton* button = box->button(answer.button);
    if (button == nullptr) {
      QTest::qFail("the box lacks the scripted button", __FILE__, __LINE__);
      box->reject();
      return;
    }
    button->click();
    seen.back().answered = answer.button;
  }
};

// A Wine-style prefix, a served update folder, the services and the window on them.
struct Rig {
  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so it also outlasts the server and the window.
  TempDir dir;
  std::string prefix = dir.Join("prefix/");
  std::string server_root = dir.Join("server/");
  std::string current = dir.Join("current/");
  std::string work = dir.Join("work/");
  std::unique_ptr<ProductSettings> settings;
  std::unique_ptr<PathMapper> paths;
  std::unique_ptr<Shortcuts> shortcuts;
  std::unique_ptr<VersionResources> versions;
  ReleaseSignatures signatures{""};
  quillet::testing::MemoryReleaseState release_state;
  quillet::testing::ScriptedElevation elevation;
  quillet::testing::ScriptedSelfReplacement self_replacement;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  HttpClient http;
  RecordingDesktop desktop;
  std::unique_ptr<HttpTestServer> server;
  ComputerInfo computer;
  std::unique_ptr<MainWindow> form;
  // Taken while the members are initialised, before the constructor's body changes the current
  // folder.
  QString saved_current = QDir::currentPath();

  Rig() {
    MakeDriveC(prefix);
    std::filesystem::create_directories(server_root);
    std::filesystem::create_directories(current);
    // An upgrade leaves the replaced program in the current folder as "quillet.old1"; this keeps
    // that file inside the test's own folder.
    QDir::setCurrent(QString::fromStdString(current));
    paths = std::make_unique<WinePathMapper>(prefix);
    settings = std::make_unique<WineProductSettings>(prefix);
    shortcuts = MakeNativeShortcuts();
    versions = MakeNativeVersionResources();
  }
  ~Rig() {
    // The window works on the services in this struct, so it goes before them. The current folder
    // is restored after that, while `dir` still exists.
    form.reset();
    QDir::setCurrent(saved_current);
  }

  std::string ProductFile(std::string_view name) const {
    return prefix + kProductFolder + std::string(name);
  }

  // Starts the server (when `setup` is given or the folder should be served) and the
  // window.
  void Open(std::function<void(httplib::Server&)> setup = nullptr) {
    // `setup` runs ahead of this, so a handler of the test's own is registered before the folder
    // is served.
    const std::function<void(httplib::Server&)> serve = testing::ServeFolder(server_root);
    server = std::make_unique<HttpTestServer>([&](httplib::Server& s) {
      if (setup) setup(s);
      serve(s);
    });
    PresenterSettings window_settings;
    // Taken from the server just made, which is why the server comes before the window.
    window_settings.update_server = server->base_url();
    window_settings.feedback_address = "feedback@quillet.example";
    window_settings.work_folder = work;
    // Reads `computer` when it is called, so a test may fill it in at any time before the window
    // asks. It captures the Rig by address; the Rig must stay where it is.
    window_settings.read_computer_info = [this] { return computer; };
    // United States settings whatever the caller's locale.
    window_settings.time_format = LongTimeFormatFor(QLocale(QLocale::English, QLocale::UnitedStates));
    // The services are handed over here. A test that swaps one, as
    // FeedbackWithWrongSettingTypeStillCloses does with `settings`, has to do so before Open.
    form = std::make_unique<MainWindow>(PlatformServices{*settings, *paths, *files, http, desktop, *shortcuts, *versions, signatures, release_state, elevation, self_replacement},
                                    window_settings);
    form->show();
  }

  template <typename T>
  T* Child(const char* name) {
    T* child = form->findChild<T*>(QString::fromUtf8(name));
    // The caller gets null after the warning, so the missing name is in the output before the
    // pointer is used.
    if (child == nullptr) qWarning("no child %s", name);
    return child;
  }

  // The status log's lines with the time prefix checked and taken off.
  QStringList Messages() {
    // Drawing is buffered, so the widget can lag behind the log until this.
    form->presenter().FlushStatus();
    // The space after the time belongs to the captured part: "1:00:00 PM Checking Website" gives "
    // Checking Website". That is why expected messages begin with a space.
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d\\d:\\d\\d [AP]M( .*)$"));
    QStringList messages;
    for (const QString& line : Child<QTextEdit>("Status")->toPlainText().split(u'\n')) {
      const QRegularExpressionMatch match = time.match(line);
      // Lines written without a time are marked, not dropped, so AppendLine and LogLine can be
      // told apart in the expected lists.
      messages << (match.hasMatch() ? match.captured(1) : QStringLiteral("<no time>") + line);
    }
    return messages;
  }
};

// An installed 2.0.0.9 and a server announcing 2.1.0.5 with the container for it.
struct Release {
  std::string old_bytes = MakePeWithVersion("2.0.0.9");
  std::string new_bytes = MakePeWithVersion("2.1.0.5") + std::string(20000, 'n');
  // Made from the two members above, which must therefore stay declared before it.
  std::string container = MakePatchContainer(old_bytes, new_bytes);
  std::string help = "help file of release 2.1.0.5";

  // Puts the installed program, the settings naming it, the version page, the container and the
  // help file in place. A test wanting one of them different passes a version line or overwrites
  // that file afterwards.
  void LayOut(Rig& rig, const std::string& version_line = "regupgradeversion=2.1.0.5") const {
    WriteProductSettingsFile(rig.prefix, {{"regpath", kInstallDos}});
    WriteAll(rig.ProductFile("quillet.exe"), old_bytes);
    WriteAll(rig.server_root + "KolvNewsUpdates/regupgradecheck.html", Page(version_line));
    WriteAll(rig.server_root + "updates/" + ContainerName(), container);
    WriteAll(rig.server_root + "updates/tobrinsquillet.chm", help);
  }
  // The version stands on a line of its own between others, with CRLF ends.
  // InstallRunsWholeUpgrade uses the size of the default page as the expected byte count, so
  // LayOut's default line has to match this one.
  static std::string Page(const std::string& version_line = "regupgradeversion=2.1.0.5") {
    return "<html>\r\nlatest\r\n" + version_line + "\r\n</html>\r\n";
  }
  // The name comes from the installed file's bytes, not the new ones: a CRC of 0x12ABCD gives
  // "C0012ABCD.ptc". Changing old_bytes moves the container too.
  std::string ContainerName() const { return "C" + CrcHex(old_bytes).toStdString() + ".ptc"; }
};

}  // namespace

// Qt Test runs the private slots as tests, initTestCase once before them; a slot ending in _data
// supplies the rows for the slot it is named after. The tests build their own Rig, so they share
// only the application object.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Each test closes its own window; the test run goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    // The short date of the feedback e-mail in United States settings, whatever the
    // caller's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  void StartsReady() {
    Rig rig;
    rig.Open();
    MainWindow& form = *rig.form;
    QVERIFY(form.windowTitle().startsWith(QStringLiteral("Quillet Upgrader V2.0 ")));
    // 22 is the length of "Quillet Upgrader V2.0 ", so something has to follow it.
    QVERIFY(form.windowTitle().size() > 22);  // with its notice
    QCOMPARE(form.size(), QSize(638, 281));
    QCOMPARE(form.font().pixelSize(), 11);

    struct Control {
      const char* name;
      QRect geometry;
      QString text;
    };
    // Positions are inside the window. The top row keeps gaps of 6: btnInstall ends at 8 + 113 =
    // 121 and btnUpdateHelp starts at 127. Status ends at 632 by 269, within 638 by 281.
    const Control controls[] = {
        {"btnInstall", {8, 8, 113, 25}, "Install !"},
        {"btnUpdateHelp", {127, 8, 82, 25}, "Update Help"},
        {"btnAbout", {215, 8, 89, 25}, "About"},
        {"Gauge1", {310, 8, 315, 25}, {}},
        {"lblMain", {8, 49, 101, 20}, "Status: Ready"},
        {"Status", {8, 84, 624, 185}, {}},
    };
    for (const Control& control : controls) {
      // Looked up as a plain QWidget so that one table serves buttons, label, gauge and log; the
      // casts below add the checks for one kind.
      auto* widget = rig.Child<QWidget>(control.name);
      QVERIFY2(widget != nullptr, control.name);
      if (qobject_cast<QLabel*>(widget) != nullptr) {
        // The caption is at least its laid-out size and as wide as its text.
        QCOMPARE(widget->pos(), control.geometry.topLeft());
        QCOMPARE(widget->height(), control.geometry.height());
        QVERIFY(widget->width() >= control.geometry.width());
      } else {
        QCOMPARE(widget->geometry(), control.geometry);
      }
      // No text is cut: it fits its control (a button keeps room for its frame).
      if (!control.text.isEmpty()) {
        const QFontMetrics metrics = widget->fontMetrics();
        // 4 pixels on either side: the caption of btnInstall, 113 wide, may take up to 105.
        const int frame = qobject_cast<QPushButton*>(widget) != nullptr ? 4 : 0;
        QVERIFY2(metrics.horizontalAdvance(control.text) + 2 * frame <= widget->width(),
                 control.name);
        QVERIFY2(metrics.height() <= widget->height(), control.name);
      }
      QVERIFY(widget->isVisible());
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), control.text);
        QVERIFY(button->isEnabled());
      }
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), control.text);
    }
    QCOMPARE(rig.Child<QLabel>("lblMain")->font().pixelSize(), 16);

    auto* gauge = rig.Child<QProgressBar>("Gauge1");
    QCOMPARE(gauge->value(), 0);
    QCOMPARE(gauge->minimum(), 0);
    QCOMPARE(gauge->maximum(), 100);
    QVERIFY(gauge->isTextVisible());

    auto* status = rig.Child<QTextEdit>("Status");
    QVERIFY(status->toPlainText().isEmpty());
    QVERIFY(status->isReadOnly());
    QCOMPARE(status->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(status->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(status->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The scratch lists are data: nothing but the six controls (and their own parts)
    // shows, and there are no widgets for them.
    const QStringList shown_controls{"btnInstall", "btnUpdateHelp", "btnAbout",
                                     "Gauge1",     "lblMain",       "Status"};
    for (QWidget* widget : form.findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      // findChildren goes down to any depth. Climbing to the window's direct child lets scroll
      // bars and viewports count as the control they belong to; the climb ends because each widget
      // found lies below the form.
      QWidget* control = widget;
      while (control->parentWidget() != &form) control = control->parentWidget();
      QVERIFY2(shown_controls.contains(control->objectName()), qPrintable(control->objectName()));
    }
    for (const char* name : {"ListBox1", "lbFileNames", "reData", "MainMemo", "OpenDialog1"}) {
      QVERIFY2(form.findChild<QObject*>(QString::fromUtf8(name)) == nullptr, name);
    }
  }

  void FocusMovesInTabOrder() {
    Rig rig;
    rig.Open();
    // Keyboard focus needs an active window, so the test waits for activation before sending keys.
    QApplication::setActiveWindow(rig.form.get());
    QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
    // A fixed starting point, whichever control had the focus on opening.
    rig.Child<QTextEdit>("Status")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    // Four presses visit the three buttons and return to the log, which shows that Tab leaves the
    // log too. The order is not that on screen: btnAbout comes before btnUpdateHelp, which stands
    // to its left.
    for (int i = 0; i < 4; ++i) {
      // QTest sends the key to the widget it is given, so the focused one is looked up anew each
      // time.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, QStringList({"Status", "btnInstall", "btnAbout", "btnUpdateHelp", "Status"}));
  }

  // Enter (either key) presses the focused button, as in a dialog and in the Win32
  // window, though the window is no QDialog.
  void EnterPressesFocusedButton_data() {
    // The key is stored as an int and cast back to Qt::Key where it is pressed.
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
  }

  void EnterPressesFocusedButton() {
    QFETCH(int, key);
    Rig rig;
    rig.Open();
    QApplication::setActiveWindow(rig.form.get());
    QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
    auto* about = rig.Child<QPushButton>("btnAbout");
    about->setFocus();
    QCOMPARE(QApplication::focusWidget(), about);
    // Made before the key press, because the About box opens and closes within keyClick.
    BoxAnswerer answerer;
    answerer.script.push_back({"Quillet Upgrader V2.0.  This program upgrades", QMessageBox::Ok, {}});
    QTest::keyClick(about, static_cast<Qt::Key>(key));
    QVERIFY2(answerer.script.empty(), "Enter on About did not show the About box");
    QCOMPARE(answerer.seen.size(), std::size_t{1});
  }

  // Drawing is buffered; what finally shows must be exactly what was written, in the
  // right colours, whatever mix of appends and removals came before.
  void StatusLogShowsExactlyWhatWasWritten() {
    Rig rig;
    rig.Open();
    Presenter& form = rig.form->presenter();
    auto* status = rig.Child<QTextEdit>("Status");

    form.RemoveLastLine();  // on an empty log: nothing happens
    form.LogLine(" Trying to Qualify x");
    form.AppendLine("without time");
    form.FlushStatus();
    form.LogLine(" Processing 0%");
    // p / 50 runs from 0 to 100, and each value below 100 comes 50 times, so both changed and
    // unchanged text is written over the last line.
    for (int p = 0; p <= 5000; ++p) {
      form.SetGauge(p / 50);
      // Removing before logging is what rewrites the progress line in place; otherwise each round
      // would add a line.
      form.RemoveLastLine();
      form.LogLine(" Processing " + std::to_string(p / 50) + "%");
      // Gives events, and so any drawing that is due, a chance to run between two changes.
      form.ProcessMessages();
    }
    form.RemoveLastLine();
    form.LogLine(" Processing 100%");
    form.LogRedLine(" No Registered Update Available for quillet.exe.");
    form.LogLine(" after the red line");
    form.FlushStatus();
    // Removing lines the widget already shows.
    form.RemoveLastLine();
    // The first removal took " after the red line", this one takes the red line itself. The line
    // appended next lands where the red one was and must not keep its colour.
    form.RemoveLastLine();
    form.AppendLine("Error On New File Rename");

    QCOMPARE(rig.Messages(), QStringList({" Trying to Qualify x", "<no time>without time",
                                          " Processing 100%", "<no time>Error On New File Rename"}));
    QCOMPARE(rig.Child<QProgressBar>("Gauge1")->value(), 100);

    // Takes off the line just checked, so the log becomes three normal lines, a red one and a
    // normal one.
    form.RemoveLastLine();
    form.LogRedLine(" red");
    form.LogLine(" normal again");
    form.FlushStatus();
    QStringList colours;
    for (QTextBlock block = status->document()->begin(); block.isValid(); block = block.next()) {
      // Each log line is a text block of its own, and its first fragment tells the colour of the
      // line.
      const QTextCharFormat format = block.begin().fragment().charFormat();
      colours << (format.foreground().color() == QColor(Qt::red) ? "red" : "normal");
    }
    QCOMPARE(colours, QStringList({"normal", "normal", "normal", "red", "normal"}));
  }

  void InstallRunsWholeUpgrade() {
    Rig rig;
    Release release;
    release.LayOut(rig);
    rig.Open();
    BoxAnswerer answerer;
    auto* install = rig.Child<QPushButton>("btnInstall");
    // Starts as true so that the check fails if the box, and with it the callback, never came.
    bool enabled_while_running = true;
    answerer.script.push_back({"Do you want to update the help file?", QMessageBox::Ok,
                               [&] { enabled_while_running = install->isEnabled(); }});
    // Returns when the upgrade is over, so all that follows looks at the finished state.
    QTest::mouseClick(install, Qt::LeftButton);

    QVERIFY2(answerer.script.empty(), "the help question was not asked");
    QVERIFY(!enabled_while_running);
    QCOMPARE(ReadAll(rig.ProductFile("quillet.exe")), release.new_bytes);
    // The replaced program is kept, byte for byte, in the current folder.
    QCOMPARE(ReadAll(rig.current + "quillet.old1"), release.old_bytes);
    QCOMPARE(ReadAll(rig.ProductFile("tobrinsquillet.chm")), release.help);

    const std::string native = rig.ProductFile("quillet.exe");
    // The order of the whole run. " Checking Website" comes once for the version page and once for
    // the container, and all the progress reports leave the one line " Processing 100%".
    QCOMPARE(rig.Messages(),
             QStringList({
                 " Installed registered version is: 2.0.0.9",
                 " Trying to Find latest Registered version",
                 " Checking Website",
                 QStringLiteral(" Received %1 bytes").arg(release.Page().size()),
                 " Latest registered version is: 2.1.0.5",
                 " Found 1 directories with the potentially qualifying products",
                 QString::fromStdString(" Trying to Qualify " + native),
                 " Version: 2.0.0.9",
                 " Checking Website",
                 " Found website.  Downloading:",
                 QStringLiteral(" Received %1 bytes").arg(release.container.size()),
                 " Processing 100%",
                 " Qualifying Process Successful!",
                 " Copying Files",
                 " Old file properly renamed.",
                 " New File Renamed Successfully",
                 " Checking Website for Help File",
                 " Found help file.  Downloading:",
                 QStringLiteral(" Received %1 bytes").arg(release.help.size()),
             }));
    QCOMPARE(rig.Child<QLabel>("lblMain")->text(), QStringLiteral("Status: Completed"));
    QCOMPARE(rig.Child<QProgressBar>("Gauge1")->value(), 100);
    QVERIFY(install->isEnabled());
    // An override cursor left behind would stay in force for the whole application.
    QVERIFY(!QApplication::overrideCursor());
  }

  // The other buttons work and the gauge moves while a download is held up halfway.
  void StaysLiveDuringSlowDownload() {
    Rig rig;
    Release release;
    release.LayOut(rig);
    // Set in the window's thread and read in the server's.
    std::atomic<bool> about_seen{false};
    const std::string container = release.container;
    // Answers for the container itself instead of leaving it to the served folder, so that the
    // sending can be paced.
    rig.Open([&about_seen, container, name = release.ContainerName()](httplib::Server& s) {
      s.Get("/updates/" + name, [&about_seen, container](const httplib::Request&,
                                                          httplib::Response& response) {
        // The provider is called again with a growing offset until the whole size has been sent.
        response.set_content_provider(
            container.size(), "application/octet-stream",
            [&about_seen, container](std::size_t offset, std::size_t length,
                                     httplib::DataSink& sink) {
              const std::size_t half = container.size() / 2;
              if (offset >= half) {
                // Hold the rest back until the window has shown it is live (bounded).
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                // The time limit lets the download finish even when the window never responds; the
                // test then fails on its checks instead of hanging.
                while (!about_seen && std::chrono::steady_clock::now() < give_up) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
              }
              // Keeps the first part from running past the middle. For 1000 bytes, offset 0 sends
              // at most 500; offset 500 waits and then sends at most the other 500.
              const std::size_t end = offset < half ? half : container.size();
              sink.write(container.data() + offset, std::min(length, end - offset));
              return true;
            });
      });
    });
    BoxAnswerer answerer;
    // Queued ahead of the help question, since it opens halfway through the download. Its callback
    // is what releases the second half.
    answerer.script.push_back({"Quillet Upgrader V2.0.  This program upgrades", QMessageBox::Ok,
                               [&about_seen] { about_seen = true; }});
    answerer.script.push_back({"Do you want to update the help file?", QMessageBox::Cancel, {}});

    auto* gauge = rig.Child<QProgressBar>("Gauge1");
    auto* about = rig.Child<QPushButton>("btnAbout");
    int gauge_midway = -1;
    // Its ticks arrive only if events are processed while the download is held up, which is the
    // very thing tested.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (gauge_midway < 0 && gauge->value() > 0 && gauge->value() < 100) {
        // Set before the click: the timer goes on firing while the About box is open, and the
        // value no longer being negative keeps About from being pressed twice.
        gauge_midway = gauge->value();
        about->click();
      }
    });
    watcher.start(5);
    rig.Child<QPushButton>("btnInstall")->click();
    watcher.stop();

    QVERIFY(about_seen);
    QVERIFY(gauge_midway > 0 && gauge_midway < 100);
    QCOMPARE(ReadAll(rig.ProductFile("quillet.exe")), release.new_bytes);
  }

  void InvalidVersionEndsInErrorBox() {
    Rig rig;
    Release release;
    // Three numbers where the other pages have four.
    release.LayOut(rig, "regupgradeversion=2.1.0");
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back({"", QMessageBox::Ok, {}});
    auto* install = rig.Child<QPushButton>("btnInstall");
    install->click();

    QCOMPARE(answerer.seen.size(), std::size_t{1});
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Quillet Updater"));
    QVERIFY(!answerer.seen[0].text.isEmpty());
    // The command ends in an error, yet the button works again, the window stays and the cursor is
    // back to normal.
    QVERIFY(install->isEnabled());
    QVERIFY(rig.form->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(ReadAll(rig.ProductFile("quillet.exe")), release.old_bytes);
    // The version as received is logged before it is refused, and nothing is logged after it.
    QCOMPARE(rig.Messages().last(), QStringLiteral(" Latest registered version is: 2.1.0"));
  }

  void AboutShowsInformationBox() {
    Rig rig;
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back({"", QMessageBox::Ok, {}});
    rig.Child<QPushButton>("btnAbout")->click();
    QCOMPARE(answerer.seen.size(), std::size_t{1});
    QVERIFY(answerer.seen[0].text.startsWith(
        "Quillet Upgrader V2.0.  This program upgrades Tobrins Quillet to the latest version."));
    QVERIFY(answerer.seen[0].text.contains("web"));
    // The error box shows Critical and the feedback question Question; this one carries no icon.
    QCOMPARE(answerer.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Quillet Updater"));
  }

  // Every caption fits the label, the first ("Status: Ready") too, and none shrinks it
  // below its laid-out size.
  void StatusCaptionFitsItsText() {
    Rig rig;
    rig.Open();
    auto* caption = rig.Child<QLabel>("lblMain");
    // Goes from short to long and back to a very short text, to see the label grow and then hold
    // its least width.
    for (const char* text : {"Status: Ready", "Status: Starting", "Status: Completed", "OK"}) {
      rig.form->SetStatusCaption(text);
      QCOMPARE(caption->text(), QString::fromUtf8(text));
      QVERIFY2(caption->fontMetrics().horizontalAdvance(caption->text()) <= caption->width(),
               text);
      // 101 is the width of lblMain in the table of StartsReady.
      QVERIFY(caption->width() >= 101);
      QCOMPARE(caption->geometry().topLeft(), QPoint(8, 49));
    }
  }

  void BrowseDialogStartsInProductFolder_data() {
    QTest::addColumn<bool>("folder_exists");
    QTest::newRow("product folder there") << true;
    QTest::newRow("falls back to the home folder") << false;
  }

  void BrowseDialogStartsInProductFolder() {
    QFETCH(bool, folder_exists);
    Rig rig;
    // No settings and no shortcuts: the user is asked to look for the product.
    if (folder_exists) std::filesystem::create_directories(rig.prefix + kProductFolder);
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back({"Could not find Qualifying Quillet", QMessageBox::Ok, {}});
    answerer.script.push_back({"Look for the file \"quillet.exe\".", QMessageBox::Ok, {}});
    QString directory;
    QString selected;
    QStringList filters;
    // The values are copied out while the dialog is up, because the answerer rejects it right
    // after this returns.
    answerer.on_file_dialog = [&](QFileDialog* dialog) {
      directory = dialog->directory().absolutePath();
      filters = dialog->nameFilters();
      // value(0) gives an empty name, not an access out of range, when nothing is selected.
      selected = dialog->selectedFiles().value(0);
    };
    rig.Child<QPushButton>("btnInstall")->click();

    const QString expected_folder =
        folder_exists ? QDir(QString::fromStdString(rig.prefix + kProductFolder)).absolutePath()
                      : QDir::homePath();
    QCOMPARE(directory, expected_folder);
    QCOMPARE(filters, QStringList({"quillet.exe (quillet.exe)"}));
    QCOMPARE(QFileInfo(selected).fileName(), QStringLiteral("quillet.exe"));
    // The browse was cancelled, so it adds no folder and the command ends with a count of 0.
    QCOMPARE(rig.Messages().last(),
             QStringLiteral(" Found 0 directories with the potentially qualifying products"));
  }

  void FeedbackNoLaunchesNothing() {
    Rig rig;
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back({"Would you like to leave us some feedback?", QMessageBox::No, {}});
    // The question is asked and answered inside close(), which still reports the window as closed.
    QVERIFY(rig.form->close());
    QVERIFY(answerer.script.empty());
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Confirm"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Question);
    QVERIFY(rig.desktop.opened.empty());
    QVERIFY(!rig.form->isVisible());
  }

  // Esc in the Yes/No box answers No, as the Win32 window's box does.
  void FeedbackEscAnswersNo() {
    Rig rig;
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back(
        {"Would you like to leave us some feedback?", QMessageBox::No, {}, /*escape=*/true});
    QVERIFY(rig.form->close());
    QVERIFY(answerer.script.empty());
    // Comes from the button the box itself reports as clicked, not from the script, so it proves
    // what Esc did.
    QCOMPARE(answerer.seen[0].answered, QMessageBox::No);
    QVERIFY(rig.desktop.opened.empty());
    QVERIFY(!rig.form->isVisible());
  }

  void FeedbackYesPreparesTheAddress() {
    Rig rig;
    const std::string product = "product bytes";
    WriteAll(rig.ProductFile("quillet.exe"), product);
    // Both values end up in the feedback text: "regpath" gives the CRC of the product bytes, while
    // "path" names a file that is not there and gives 00000000.
    WriteProductSettingsFile(rig.prefix, {{"regpath", kInstallDos},
                                          {"path", "C:\\Program Files\\Marnhold\\missing.dat"}});
    rig.computer.os_name = "Debian GNU/Linux 12 (bookworm)";
    rig.computer.service_pack = "6.1.0";
    rig.computer.cpu_mhz = 2400;
    rig.computer.cpu_vendor = "GenuineIntel";
    // Holds the characters with a meaning in an address: "#" must come out as %23, "&" as %26 and
    // "%" as %25, or the text would be cut or misread there.
    rig.computer.cpu_name = "Core #1 & 100% fast";
    // 4 GiB, one more than 32 bits can hold, so a narrowed value would show in the RAM line.
    rig.computer.total_memory = 4294967296ULL;
    rig.computer.bios_name = "SeaBIOS";
    rig.computer.bios_copyright = "(C) 2014";
    rig.computer.bios_extended = "rel-1.16";
    // Appears in the short United States form set by initTestCase: 2014, 4 and 1 become 4/1/14.
    rig.computer.bios_year = 2014;
    rig.computer.bios_month = 4;
    rig.computer.bios_day = 1;
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back({"Would you like to leave us some feedback?", QMessageBox::Yes, {}});
    QVERIFY(rig.form->close());

    QCOMPARE(rig.desktop.opened.size(), std::size_t{1});
    // The screen's figures depend on where the test runs, so they are read here and not written
    // into the expected text.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // arg() is applied to the screen part alone. Sequences such as %0A and %23 in the rest would
    // be taken for place markers.
    const QString expected =
        "mailto:feedback@quillet.example?subject=Tobrins Quillet Automated Feedback "
        "KolvUpgraderV2.0&body=Please send us your feedback!%0AWhat do you like about Tobrins "
        "Quillet?%0A%0A%0AWhat don't you like about it?%0A%0A%0AWhat would you like to "
        "improve?%0A%0A%0ACan we use your comments on our web site?%0A%0A%0AQuillet "
        "Information:%0ACRC32: " +
        CrcHex(product) +
        "%0ACRC32: 00000000%0A%0AComputer Information:%0AOS: Debian GNU/Linux 12 (bookworm) "
        "6.1.0%0ACPU: 2400 MHz GenuineIntel Core %231 %26 100%25 fast%0ARAM: 4294967296%0A"
        "BIOS: SeaBIOS (C) 2014 rel-1.16 4/1/14%0AScreen: " +
        QStringLiteral("%1x%2x%3  Monitors = %4")
            .arg(screen->geometry().width())
            .arg(screen->geometry().height())
            .arg(screen->depth())
            .arg(QGuiApplication::screens().size()) +
        "%0A%0A";
    QCOMPARE(QString::fromStdString(rig.desktop.opened[0]), expected);
    QVERIFY(!rig.form->isVisible());
  }

  void FeedbackWithWrongSettingTypeStillCloses() {
    Rig rig;
    rig.settings = std::make_unique<WrongTypeSettings>();
    rig.Open();
    BoxAnswerer answerer;
    answerer.script.push_back({"The setting", QMessageBox::Ok, {}});
    QVERIFY(rig.form->close());
    // The error box is the only one: it comes instead of the feedback question, and the window
    // still closes.
    QCOMPARE(answerer.seen.size(), std::size_t{1});
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QVERIFY(rig.desktop.opened.empty());
    QVERIFY(!rig.form->isVisible());
  }

  // Markup from outside (the version page, a product path, a registry value) is shown as
  // written: rendered, "<img src=/dev/zero>" would load an endless image.
  void OutsideMarkupIsShownAsWritten() {
    {
      Rig rig;
      Release release;
      release.LayOut(rig, "regupgradeversion=<img src=/dev/zero>");
      rig.Open();
      BoxAnswerer answerer;
      // Shows that the text from the page went into the box unchanged; AnswerBox also checks that
      // the box is set to plain text.
      answerer.script.push_back({"'<img src=/dev/zero>' is not a valid integer value",
                                 QMessageBox::Ok, {}});
      rig.Child<QPushButton>("btnInstall")->click();
      QVERIFY(answerer.script.empty());
      QCOMPARE(rig.Messages().last(),
               QStringLiteral(" Latest registered version is: <img src=/dev/zero>"));
      QCOMPARE(rig.Child<QLabel>("lblMain")->textFormat(), Qt::PlainText);
    }
    {
      // A product folder named with markup, and a container the server spoils: the path
      // reaches the log, and the red line follows it.
      Rig rig;
      Release release;
      release.LayOut(rig);
      // The slash in the closing tag separates folders too, so this names two, "<h1>Marnhold<" and
      // "h1>" inside it; WriteAll makes both.
      const std::string folder = "drive_c/<h1>Marnhold</h1>/";
      WriteAll(rig.prefix + folder + "quillet.exe", release.old_bytes);
      WriteProductSettingsFile(rig.prefix, {{"regpath", "C:\\<h1>Marnhold</h1>\\quillet.exe"}});
      // Overwrites the container from LayOut and so has to come after it. The name still fits, as
      // it depends on the old bytes only.
      WriteAll(rig.server_root + "updates/" + release.ContainerName(), "<a href=x>spoilt</a>");
      rig.Open();
      BoxAnswerer answerer;
      answerer.script.push_back({"Do you want to update the help file?", QMessageBox::Cancel, {}});
      rig.Child<QPushButton>("btnInstall")->click();
      const QStringList messages = rig.Messages();
      QVERIFY(messages.contains(
          QString::fromStdString(" Trying to Qualify " + rig.prefix + folder + "quillet.exe")));
      QVERIFY(messages.last().startsWith(" No Registered Update Available for quillet.exe."));
      const QTextDocument* log = rig.Child<QTextEdit>("Status")->document();
      // One block for each line: a path taken as a heading would upset the structure of the log.
      QCOMPARE(log->blockCount(), messages.size());
      // toHtml escapes literal text, so the escaped tags show that the log holds them as
      // characters and not as formatting.
      QVERIFY(log->toHtml().contains(QStringLiteral("&lt;h1&gt;Marnhold&lt;/h1&gt;")));
    }
    {
      // A registry value on a drive this machine lacks ends Update Help in the error box.
      Rig rig;
      Release release;
      release.LayOut(rig);
      WriteProductSettingsFile(rig.prefix, {{"regpath", "Q:\\<h1>Quillet</h1>\\quillet.exe"}});
      rig.Open();
      BoxAnswerer answerer;
      answerer.script.push_back({"Do you want to update the help file?", QMessageBox::Ok, {}});
      answerer.script.push_back(
          {"Cannot create file \"Q:\\<h1>Quillet</h1>\\tobrinsquillet.chm\"", QMessageBox::Ok, {}});
      rig.Child<QPushButton>("btnUpdateHelp")->click();
      QVERIFY(answerer.script.empty());
    }
  }

  // A close asked for while Install runs waits for the upgrade to finish, then closes
  // as usual.
  void CloseDuringInstallCancelsItsTransfersAndWaits() {
    Rig rig;
    Release release;
    release.LayOut(rig);
    // The product seems open once, which brings up a box in the middle of Install, the moment at
    // which this test asks to close.
    rig.desktop.looks_with_window = 1;
    rig.Open();
    BoxAnswerer answerer;
    // Starts as true, so the check below holds only if the callback ran and close() refused.
    bool closed_at_once = true;
    answerer.script.push_back({"Tobrin's Quillet is running.", QMessageBox::Ok,
                               [&] { closed_at_once = rig.form->close(); }});
    // Install winds up first, still with its help question; the feedback question belongs to the
    // postponed close and comes after it.
    answerer.script.push_back({"Do you want to update the help file?", QMessageBox::Cancel, {}});
    answerer.script.push_back({"Would you like to leave us some feedback?", QMessageBox::No, {}});
    rig.Child<QPushButton>("btnInstall")->click();

    QVERIFY(!closed_at_once);
    // The user asked to close: the requests for the container that follow are cancelled,
    // so the command winds up with the product file as it was.
    QCOMPARE(ReadAll(rig.ProductFile("quillet.exe")), release.old_bytes);
    QVERIFY(rig.Messages().contains(QStringLiteral(" Could not find Update ")));
    // The window may close only after the click has returned, once events are processed again, so
    // this keeps processing them for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.form->isVisible(), 5000);
    // Checked last because the feedback question is asked during that close.
    QVERIFY(answerer.script.empty());
  }
};

}  // namespace quillet

// Supplies main() with the application object that the widgets and the answerer's event filter
// need. The generated file is included below because a class with Q_OBJECT defined in a source
// file needs its moc code in the same unit.
QTEST_MAIN(quillet::WindowTest)
#include "window_test.moc"
