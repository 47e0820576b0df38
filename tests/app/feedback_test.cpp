/*
 * Pins the exact text of the feedback mail in stages: the body lines made from collected facts,
 * the escaping of a piece of text, and the mailto address that joins escaped lines. Each test
 * passes literal input and compares the whole result, so a change in wording, spacing or line
 * order fails here.
 */
#include <QTest>

#include <string>
#include <vector>

#include "app/feedback.h"

namespace quillet {

// Q_OBJECT inside a .cpp file needs the .moc include at the end, or the slots are not found.
class FeedbackTest : public QObject {
  Q_OBJECT

 private slots:
  void LinesCarryChecksumsAndComputer() {
    FeedbackFacts facts;
    // The leading zero must survive: checksums print as eight upper-case hex digits, and zero
    // prints as 00000000.
    facts.regpath_crc = 0x0A1B2C3D;
    facts.path_crc = 0;
    facts.computer.os_name = "Debian GNU/Linux 12 (bookworm)";
    facts.computer.service_pack = "6.1.0-18-amd64";
    facts.computer.cpu_mhz = 2400;
    facts.computer.cpu_vendor = "GenuineIntel";
    facts.computer.cpu_name = "Intel(R) Xeon(R) CPU";
    // This is 2^33, so a 32-bit field or conversion would lose it.
    facts.computer.total_memory = 8589934592ULL;
    facts.computer.bios_name = "SeaBIOS";
    facts.computer.bios_copyright = "(C) 2014";
    facts.computer.bios_extended = "rel-1.16";
    facts.bios_date = "4/1/14";
    facts.screen_width = 1280;
    facts.screen_height = 1024;
    facts.bits_per_pixel = 24;
    facts.monitors = 2;

    const std::vector<std::string> expected = {
        "Please send us your feedback!",
        "What do you like about Tobrins Quillet?",
        "",
        "",
        "What don't you like about it?",
        "",
        "",
        "What would you like to improve?",
        "",
        "",
        "Can we use your comments on our web site?",
        "",
        "",
        "Quillet Information:",
        "CRC32: 0A1B2C3D",
        "CRC32: 00000000",
        "",
        "Computer Information:",
        "OS: Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64",
        "CPU: 2400 MHz GenuineIntel Intel(R) Xeon(R) CPU",
        "RAM: 8589934592",
        "BIOS: SeaBIOS (C) 2014 rel-1.16 4/1/14",
        "Screen: 1280x1024x24  Monitors = 2",
        "",
    };
    QVERIFY(FeedbackLines(facts) == expected);
  }

  // Qt Test runs the slot of the same name without "_data" once per row; QFETCH there must match
  // these column names and types.
  void EscapesWhatWouldBreakTheAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain text and spaces stay") << "What do you like?" << "What do you like?";
    QTest::newRow("percent") << "100% sure" << "100%25 sure";
    QTest::newRow("ampersand would start a new field") << "R&D Ltd" << "R%26D Ltd";
    QTest::newRow("hash would start a fragment") << "CPU #1" << "CPU %231";
    QTest::newRow("an escape already present is not taken as one") << "%0A" << "%250A";
    // Escaping "%" after the others would turn "%23" into "%2523".
    QTest::newRow("all three") << "#&%" << "%23%26%25";
    QTest::newRow("empty") << "" << "";
  }

  void EscapesWhatWouldBreakTheAddress() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(EscapeFeedbackText(text.toStdString())), expected);
  }

  void AddressEndsEveryLineWithBreak() {
    // Three lines give three "%0A", the empty one leaving two in a row; the "&" before "body"
    // stays unescaped as the field separator.
    QCOMPARE(QString::fromStdString(FeedbackMailAddress(
                 "feedback@quillet.example", {"Please send us your feedback!", "", "R&D #1"})),
             QStringLiteral("mailto:feedback@quillet.example?subject=Tobrins Quillet Automated "
                            "Feedback KolvUpgraderV2.0&body=Please send us your "
                            "feedback!%0A%0AR%26D %231%0A"));
  }

  void ValueWithLineBreaksCountsAsSeveralLines() {
    // "\r\n" counts as one break, as do a lone "\n" or "\r", so one value yields four lines.
    QCOMPARE(QString::fromStdString(FeedbackMailAddress("a@b.example", {"x\r\ny\nz\rw"})),
             QStringLiteral("mailto:a@b.example?subject=Tobrins Quillet Automated Feedback "
                            "KolvUpgraderV2.0&body=x%0Ay%0Az%0Aw%0A"));
  }
};

}  // namespace quillet

QTEST_APPLESS_MAIN(quillet::FeedbackTest)
#include "feedback_test.moc"
