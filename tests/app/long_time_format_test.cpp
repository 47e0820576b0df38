#include <QLocale>
#include <QTest>

#include "app/qt/long_time_format_qt.h"

namespace quillet {

class LongTimeFormatTest : public QObject {
  Q_OBJECT

 private slots:
  void FormatsLikeTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("expected");

    // 12-hour clock, hour without a leading zero, designator after a blank.
    QTest::newRow("en_US morning") << "en_US" << 10 << 42 << 7 << "10:42:07 AM";
    QTest::newRow("en_US afternoon") << "en_US" << 15 << 4 << 59 << "3:04:59 PM";
    QTest::newRow("en_US midnight") << "en_US" << 0 << 0 << 0 << "12:00:00 AM";
    QTest::newRow("en_US noon") << "en_US" << 12 << 30 << 0 << "12:30:00 PM";
    QTest::newRow("en_AU lower-case designator") << "en_AU" << 9 << 5 << 1 << "9:05:01 am";
    // 24-hour clock with a leading zero.
    QTest::newRow("de_DE") << "de_DE" << 9 << 5 << 1 << "09:05:01";
    QTest::newRow("de_DE evening") << "de_DE" << 23 << 59 << 58 << "23:59:58";
    // 24-hour clock without a leading zero, "." between the fields.
    QTest::newRow("fi_FI") << "fi_FI" << 7 << 8 << 9 << "7.08.09";
    QTest::newRow("da_DK") << "da_DK" << 7 << 8 << 9 << "07.08.09";
    // The designator first, followed by a blank.
    QTest::newRow("ko_KR") << "ko_KR" << 14 << 3 << 2
                           << QString::fromUtf8("\uc624\ud6c4 2:03:02");
    // A locale that writes words between the fields ("10 h 42") falls back to ":".
    QTest::newRow("fr_CA") << "fr_CA" << 10 << 42 << 7 << "10:42:07";
    // The C locale.
    QTest::newRow("C") << "C" << 8 << 0 << 30 << "08:00:30";
  }

  void FormatsLikeTheLocale() {
    QFETCH(QString, locale);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(
                 FormatLongTime(LongTimeFormatFor(QLocale(locale)), hour, minute, second)),
             expected);
  }
};

}  // namespace quillet

QTEST_APPLESS_MAIN(quillet::LongTimeFormatTest)
#include "long_time_format_test.moc"
