// The Connect page: line settings shown and stored, Connect, Cancel, failures.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include "app/toolkit/qt/log_view.h"
#include "app/page_connect.h"
#include "session/session.h"
#include "app/toolkit/qt/qt_windows.h"
#include "wizard_harness.h"

namespace {

// Index of the Connect page in the sheet, also compared with the active index to show that the
// wizard has not moved on.
constexpr int kConnect = 0;

QComboBox* List(CUpgradeSheet& sheet, int id) { return tkqt::Item<QComboBox>(*sheet.GetPage(kConnect), id); }

// Log texts may end in a line break, which would defeat the endsWith checks.
QString Trimmed(const QString& text) { return text.trimmed(); }

}  // namespace

// Drives the wizard's first page through a harness that each test builds for itself. Settings,
// devices and the emulated box are set up before Open, since the page is checked as it comes up.
// Presses start a real worker, so its outcome is awaited with the QTRY macros instead of being
// checked at once.
class ConnectPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after each test and each data row, even when a check failed and left the
  // test early, so no harness reaches the next one.
  void cleanup() { h_.reset(); }

  void settingsShown_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("parity");
    // Without settings the page shows the defaults; the rows below change one or more of them and
    // expect the others to stay.
    QTest::newRow("no file") << "" << "COM1" << "115200" << "Even";
    QTest::newRow("port 3, 57600, even") << "[Config]\nPort=3\nBaud=57600\nParity=2\n" << "COM3" << "57600" << "Even";
    // The stored code is not the place in the list: code 1 is Odd, the third item, and code 2 is
    // Even, the second.
    QTest::newRow("odd parity") << "[Config]\nParity=1\n" << "COM1" << "115200" << "Odd";
    QTest::newRow("no parity") << "[Config]\nParity=0\n" << "COM1" << "115200" << "None";
    QTest::newRow("space parity") << "[Config]\nParity=4\n" << "COM1" << "115200" << "Space";
    // No item exists for COM33, so the list shows no selection instead of falling back to COM1.
    QTest::newRow("port above 32") << "[Config]\nPort=33\n" << "" << "115200" << "Even";
    QTest::newRow("baud not in the list") << "[Config]\nBaud=250000\n" << "COM1" << "" << "Even";
    // A code no list holds is not used: the session goes on with even parity.
    QTest::newRow("parity code unknown") << "[Config]\nParity=9\n" << "COM1" << "115200" << "Even";
  }
  void settingsShown() {
    QFETCH(QString, settings);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    h_ = std::make_unique<WizardHarness>(settings);
    CUpgradeSheet& sheet = h_->Open();
    QCOMPARE(List(sheet, res::kIdcPortList)->currentText(), port);
    // An empty text alone could also come from an empty item, so the index must be -1 exactly when
    // no port is expected.
    QCOMPARE(List(sheet, res::kIdcPortList)->currentIndex() == -1, port.isEmpty());
    QCOMPARE(List(sheet, res::kIdcBaudList)->currentText(), baud);
    QCOMPARE(List(sheet, res::kIdcParityList)->currentText(), parity);
    // No device is added here, so the list holds just the COM items and the devices present on
    // this machine.
    QCOMPARE(List(sheet, res::kIdcPortList)->count(), kComPortItems + static_cast<int>(list_serial_ports().size()));
    // Rate and parity are shown but cannot be picked on the page; only the port can.
    QVERIFY(!List(sheet, res::kIdcBaudList)->isEnabled());
    QVERIFY(!List(sheet, res::kIdcParityList)->isEnabled());
    QVERIFY(List(sheet, res::kIdcPortList)->isEnabled());
  }

  // The closed list shows the whole item of a device with its description,
  // and a device set in the settings that is not listed still has its item.
  void deviceItemsShownWhole_data() {
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("listed") << true << "/dev/pts/11 - Virtual box";
    QTest::newRow("not listed") << false << "/dev/pts/11";
  }
  void deviceItemsShownWhole() {
    QFETCH(bool, listed);
    QFETCH(QString, shown);
    h_ = std::make_unique<WizardHarness>();
    if (listed) {
      // A listed device brings its description into the item; the other branch sets just the path
      // in the session, so the item can show nothing more.
      h_->UseDevice("/dev/pts/11", "Virtual box");
    } else {
      h_->session().line.device = "/dev/pts/11";
    }
    CUpgradeSheet& sheet = h_->Open();
    QComboBox* ports = List(sheet, res::kIdcPortList);
    QCOMPARE(ports->currentText(), shown);
    // Asks the style for the text area of the closed list, which leaves out the arrow and frame.
    // Comparing with the full width of the widget would pass even when the text is cut off.
    QStyleOptionComboBox option;
    option.initFrom(ports);
    option.editable = false;
    option.currentText = ports->currentText();
    const QRect field = ports->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, ports);
    QVERIFY2(field.width() >= ports->fontMetrics().horizontalAdvance(ports->currentText()),
             qPrintable(QStringLiteral("%1 px for %2").arg(field.width()).arg(ports->currentText())));
  }

  void readyState() {
    h_ = std::make_unique<WizardHarness>();
    h_->Open();
    QCOMPARE(h_->ButtonText(res::kIdBack), QStringLiteral("< Back"));
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"));
    QCOMPARE(h_->ButtonText(res::kIdCancel), QStringLiteral("Exit"));
    // Nothing comes before the first page, so Back is off.
    QVERIFY(!h_->ButtonEnabled(res::kIdBack));
    QVERIFY(h_->ButtonEnabled(res::kIdNext));
    QVERIFY(h_->ButtonEnabled(res::kIdCancel));
    QCOMPARE(h_->ControlText(kConnect, res::kIdcStatusLine), QStringLiteral("Power off your STB"));
    // The log is hidden until a connect is tried; failedConnectKeepsTheLastStep finds it visible.
    QVERIFY(!h_->Log(kConnect)->isVisible());
    // The operation selector stays hidden and on "Upgrade".
    QComboBox* operations = List(h_->sheet(), res::kIdcOperationSelector);
    QVERIFY(!operations->isVisible());
    QCOMPARE(operations->currentIndex(), 0);
  }

  // A rate the list does not offer shows no selection and is still used.
  void unlistedBaudRateIsUsed() {
    h_ = std::make_unique<WizardHarness>(QStringLiteral("[Config]\nBaud=250000\n"));
    // A box that answers is needed, because only a completed connect shows that the unlisted rate
    // does no harm.
    h_->StartBox(SampleBoxOptions(0x31));
    CUpgradeSheet& sheet = h_->Open();
    QCOMPARE(List(sheet, res::kIdcBaudList)->currentIndex(), -1);
    QVERIFY(h_->ConnectToSelectPage());
    // Checked after connecting, so neither the empty selection nor the press has replaced the
    // rate.
    QCOMPARE(h_->session().line.baud, 250000);
  }

  void pickedPortIsStored() {
    h_ = std::make_unique<WizardHarness>();
    // The path does not exist, so the attempt fails quickly and the page is soon ready for the
    // second pick.
    h_->UseDevice("/nonexistent/ttyTEST", "Missing box");
    CUpgradeSheet& sheet = h_->Open();
    QComboBox* ports = List(sheet, res::kIdcPortList);
    QCOMPARE(ports->currentText(), QStringLiteral("/nonexistent/ttyTEST - Missing box"));
    sheet.PressButton(res::kIdNext);
    // The button reads Cancel while the worker runs; its return to Connect means a new attempt can
    // start.
    QTRY_COMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"));
    QCOMPARE(h_->session().line.device, std::string("/nonexistent/ttyTEST"));

    // A COM item stores its number and clears the device.
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM5")));
    sheet.PressButton(res::kIdNext);
    // Read right after the press, with no wait: the pick is stored before PressButton returns.
    QCOMPARE(h_->session().line.port, 5);
    QVERIFY(h_->session().line.device.empty());
    // Cancels, should that port exist on this machine.
    if (h_->session().thread_state() == ThreadState::kConnecting) sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"), kWorkerWaitMs);
  }

  // Without COM ports of the system's own, the devices present lead the
  // list (the program's own after them), then COM1 to COM32.
  void portOrderWithoutComPorts() {
    // Where COM names are the system's own, the order is different and the positions below do not
    // apply.
    if (kSystemPortOrder == PortOrder::kComFirst) QSKIP("COM ports are this system's own names");
    h_ = std::make_unique<WizardHarness>();
    h_->UseDevice("/nonexistent/ttyTEST", "Test box");
    QComboBox* ports = List(h_->Open(), res::kIdcPortList);
    // The test asks the system for the same list the page shows, so it holds on machines with any
    // number of ports.
    const std::vector<SerialPortInfo> present = list_serial_ports();
    const int devices = static_cast<int>(present.size());
    QCOMPARE(ports->count(), devices + 1 + kComPortItems);
    // Only the start is compared, as a description may follow the path.
    for (int i = 0; i < devices; ++i) QVERIFY(ports->itemText(i).startsWith(QString::fromStdString(present[i].path)));
    QCOMPARE(ports->itemText(devices), QStringLiteral("/nonexistent/ttyTEST - Test box"));
    // With 2 devices present, the added one is item 2, COM1 is item 3 and COM32 is item 34.
    for (int i = 0; i < kComPortItems; ++i) QCOMPARE(ports->itemText(devices + 1 + i), QStringLiteral("COM%1").arg(i + 1));
    QCOMPARE(ports->currentIndex(), devices);  // the device the settings name
  }

  // The list keeps its narrow place; its drop-down is as wide as the
  // longest name in the font it is drawn with.
  void dropDownFitsTheLongestName() {
    h_ = std::make_unique<WizardHarness>();
    h_->UseDevice("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                  "FT232R USB UART with a description longer than any list");
    QComboBox* ports = List(h_->Open(), res::kIdcPortList);
    // Measured in the drop-down's own font, which can differ from that of the closed list.
    const QFontMetrics metrics(ports->view()->font());
    int longest = 0;
    for (int i = 0; i < ports->count(); ++i) longest = std::max(longest, metrics.horizontalAdvance(ports->itemText(i)));
    // Makes sure the sample name really is too long for the closed list; otherwise the width
    // checks would prove nothing.
    QVERIFY(longest > ports->width());
    QVERIFY2(ports->view()->minimumWidth() >= longest,
             qPrintable(QStringLiteral("%1 < %2").arg(ports->view()->minimumWidth()).arg(longest)));
    // The viewport gets its real width only once the popup is shown. It excludes frame and scroll
    // bar, so this is the room the names truly have.
    ports->showPopup();
    QVERIFY2(ports->view()->viewport()->width() >= longest,
             qPrintable(QStringLiteral("%1 < %2").arg(ports->view()->viewport()->width()).arg(longest)));
    ports->hidePopup();
  }

  void connectTwiceCancels() {
    h_ = std::make_unique<WizardHarness>();
    emu::BoxOptions silent = SampleBoxOptions(0x31);
    // With no answer from the box the worker stays in the sync step, which leaves time for the
    // second press.
    silent.faults.silent = true;
    h_->StartBox(silent);
    CUpgradeSheet& sheet = h_->Open();
    sheet.PressButton(res::kIdNext);
    // The text changes within the press itself, so the same button can cancel from then on.
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Cancel"));
    // Waits for the sync step, so that the cancel meets a worker already past opening the port.
    QTRY_COMPARE(h_->ControlText(kConnect, res::kIdcStatusLine), QStringLiteral("Sync to serial port.."));
    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"), kWorkerWaitMs);
    // The page takes the worker's last texts after the sheet took the end.
    QTRY_VERIFY(Trimmed(h_->Log(kConnect)->Text()).endsWith(QStringLiteral("User canceled the operate")));
    // The cancel is told in the log, while the status line still names the step that was
    // interrupted.
    QCOMPARE(h_->ControlText(kConnect, res::kIdcStatusLine), QStringLiteral("Sync to serial port.."));
    QCOMPARE(sheet.GetActiveIndex(), kConnect);
    QCOMPARE(static_cast<int>(h_->session().thread_state()), static_cast<int>(ThreadState::kIdle));
  }

  void failedConnectKeepsTheLastStep() {
    h_ = std::make_unique<WizardHarness>();
    h_->UseDevice("/nonexistent/ttyTEST");
    CUpgradeSheet& sheet = h_->Open();
    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"), kWorkerWaitMs);
    QTRY_VERIFY(Trimmed(h_->Log(kConnect)->Text()).endsWith(QStringLiteral("Can not connect serial port!")));
    // Opening failed, so the status line stays at that step and the sync text must not appear in
    // the log below.
    QCOMPARE(h_->ControlText(kConnect, res::kIdcStatusLine), QStringLiteral("Open Serial Port.."));
    const QString log = h_->Log(kConnect)->Text();
    // Fixes the order as well as the words: the prompt comes first, then the open step, each on
    // its own line.
    QVERIFY2(log.startsWith(QStringLiteral("Please power on your STB.\nOpen Serial Port..\n")), qPrintable(log));
    QVERIFY2(Trimmed(log).endsWith(QStringLiteral("Can not connect serial port!")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("Sync to serial port..")));
    QVERIFY(h_->Log(kConnect)->isVisible());
    QCOMPARE(sheet.GetActiveIndex(), kConnect);
    // The one message box of the failure says what to do about it.
    QCOMPARE(h_->boxes.size(), 1);
    QVERIFY2(h_->boxes.constFirst().contains(QStringLiteral("No such device: /nonexistent/ttyTEST does not exist.")),
             qPrintable(h_->boxes.constFirst()));

    // Connecting again starts with an emptied log.
    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"), kWorkerWaitMs);
    QTRY_VERIFY(Trimmed(h_->Log(kConnect)->Text()).endsWith(QStringLiteral("Can not connect serial port!")));
    // Had the second attempt added to the old log, the prompt would be found twice.
    QCOMPARE(h_->Log(kConnect)->Text().count(QStringLiteral("Please power on your STB.")), 1);
  }

  // Another tool holds the port: the log says so, naming the port.
  void aBusyPortIsNamedInTheLog() {
    h_ = std::make_unique<WizardHarness>();
    h_->StartBox(SampleBoxOptions(0x31));
    // O_NOCTTY keeps the device from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting for a carrier.
    const int holder = open(h_->box().device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    // A flock lock belongs to the open file, not the process, so a second open of the port in this
    // same process meets it like another program's.
    QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    CUpgradeSheet& sheet = h_->Open();
    sheet.PressButton(res::kIdNext);
    // Waits for the last log text and not for the button, since the page may get that text after
    // the button has changed.
    QTRY_VERIFY_WITH_TIMEOUT(Trimmed(h_->Log(kConnect)->Text()).endsWith(QStringLiteral("Can not connect serial port!")),
                             kWorkerWaitMs);
    close(holder);
    const QString busy =
        QStringLiteral("Port busy: %1 is in use by another program.").arg(QString::fromStdString(h_->box().device_path()));
    QVERIFY2(h_->Log(kConnect)->Text().contains(busy), qPrintable(h_->Log(kConnect)->Text()));
    // Each message ends its line: the result text starts one of its own.
    QVERIFY2(h_->Log(kConnect)->Text().contains(busy + QStringLiteral("\nCan not connect serial port!")),
             qPrintable(h_->Log(kConnect)->Text()));
    // The refusal comes before any talk with the box, so the holder's traffic is not disturbed.
    QCOMPARE(h_->box().Stats().handshakes, 0u);
  }

  // A port the wizard cannot use: the message box names the device and what to do.
  void aPortProblemIsExplainedInAMessageBox_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("advice");  // %1: the device
    // Each expected text is a piece of the message and is looked up with contains, so it may stop
    // before the message ends.
    QTest::newRow("missing") << "missing" << "No such device: %1 does not exist. Pick a port from the list on the Connect page.";
    QTest::newRow("regular file") << "file" << "Not a serial device: %1 is a regular file, not a serial port.";
    QTest::newRow("folder") << "folder" << "Not a serial device: %1 is a folder, not a serial port.";
    QTest::newRow("busy") << "busy" << "Port busy: another program holds %1";
  }
  void aPortProblemIsExplainedInAMessageBox() {
    QFETCH(QString, kind);
    QFETCH(QString, advice);
    h_ = std::make_unique<WizardHarness>();
    std::string device;
    // Stays -1 in the rows that lock nothing, which tells the close below to do nothing.
    int holder = -1;
    if (kind == QLatin1String("busy")) {
      h_->StartBox(SampleBoxOptions(0x31));
      device = h_->box().device_path();
      holder = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      QVERIFY(holder >= 0);
      QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
      // The three other kinds share one path: "missing" creates nothing there, and the next two
      // lines put a file or a folder in its place.
      device = h_->FolderPath(QStringLiteral("ttyTEST")).toStdString();
      if (kind == QLatin1String("file")) h_->WriteFile(QStringLiteral("ttyTEST"), {1, 2, 3});
      if (kind == QLatin1String("folder")) QDir().mkpath(QString::fromStdString(device));
      h_->UseDevice(device);
    }
    CUpgradeSheet& sheet = h_->Open();
    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes.size(), 1, kWorkerWaitMs);
    // The port is held until the box has appeared, so the attempt cannot slip through after an
    // early release.
    if (holder >= 0) close(holder);
    const QString shown = h_->boxes.constFirst();
    QVERIFY2(shown.startsWith(QStringLiteral("Can not connect serial port!\n")), qPrintable(shown));
    QVERIFY2(shown.contains(advice.arg(QString::fromStdString(device))), qPrintable(shown));
    // The advice restates the port's problem, so the problem is not said twice.
    QCOMPARE(shown.count(QStringLiteral("busy"), Qt::CaseInsensitive), kind == QLatin1String("busy") ? 1 : 0);
    // A second mention of the path would mean that the log's sentence was repeated beside the
    // advice.
    QCOMPARE(shown.count(QString::fromStdString(device)), 1);
    QCOMPARE(sheet.GetActiveIndex(), kConnect);
  }

  // Even and Odd swap places between list and code, so index 1 is code 2 and index 2 is code 1;
  // the other three are equal in both.
  void parityIndexAndCode_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    QTest::newRow("None") << 0 << 0;
    QTest::newRow("Even") << 1 << 2;
    QTest::newRow("Odd") << 2 << 1;
    QTest::newRow("Mark") << 3 << 3;
    QTest::newRow("Space") << 4 << 4;
  }
  void parityIndexAndCode() {
    QFETCH(int, index);
    QFETCH(int, code);
    // Both directions are checked against the table, because two functions wrong in the same way
    // would still undo each other.
    QCOMPARE(CPageConnect::ParityCodeOfIndex(index), code);
    QCOMPARE(CPageConnect::ParityIndexOfCode(code), index);
  }

 private:
  // A member and not a local, so that cleanup can end the wizard and its box after a test that
  // returned early.
  std::unique_ptr<WizardHarness> h_;
};

// Supplies main with a QApplication. Q_OBJECT stands in a .cpp here, so the generated moc code has
// to be included after the class.
QTEST_MAIN(ConnectPageTest)
#include "connect_page_test.moc"
