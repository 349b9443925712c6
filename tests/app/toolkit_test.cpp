// The dialog toolkit and the wizard's helpers without a box: filters, port
// items, dialog units, message posting and key pre-translation.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <thread>

#include "app/banner_suffix.h"
#include "app/toolkit/qt/dialog_units.h"
#include "app/file_filters.h"
#include "app/toolkit/qt/log_view.h"
#include "app/plan_text.h"
#include "app/port_choices.h"
#include "link/serial.h"
#include "app/resource_ids.h"
#include "app/shared/settings.h"
#include "app/toolkit/qt/toolkit_dialogs.h"
#include "app/toolkit/qt/qt_windows.h"
#include "app/toolkit/resources.h"
#include "app/toolkit/wizard_sheet.h"
#include "app/worker_messages.h"
#include "session/session.h"
#include "qt_strings.h"

namespace {

// A page that records what reaches it and can take Escape or leave it.
class RecordingPage : public tk::PropertyPage {
 public:
  // takes_escape fixes what PreTranslateMessage does with Escape for the life of the page. The
  // page is given no sheet here; AddPage ties the two together.
  explicit RecordingPage(bool takes_escape) : PropertyPage(res::kDialogConnect), takes_escape_(takes_escape) {}
  // A control of the page's template (after AddPage).
  QWidget* edit() const { return tkqt::ControlOf(*this, res::kIdcLog); }
  bool OnSetActive() override {
    ++activations;
    return true;
  }
  bool OnInitDialog() override {
    ++initialisations;
    return true;
  }
  bool PreTranslateMessage(const tk::Message& message) override {
    seen.push_back(message);
    // True means taken. Key-downs are left for the sheet, except Escape when takes_escape_ is set;
    // other messages stop at the page, which lets the posting test count them all in seen.
    return message.message != tk::kWmKeyDown || (takes_escape_ && message.wparam == tk::kVkEscape);
  }

  std::vector<tk::Message> seen;
  int activations = 0;
  int initialisations = 0;

 private:
  bool takes_escape_;
};

// Records every message offered to its pre-translation and lets all of them through, so the tests
// can tell what the page left for it.
class RecordingSheet : public tk::WizardSheet {
 public:
  RecordingSheet() : WizardSheet("caption") {}
  std::vector<tk::Message> seen;
  int closes = 0;

 protected:
  bool PreTranslateMessage(const tk::Message& message) override {
    seen.push_back(message);
    return false;
  }
  // The base handling is not called, so a close request is counted and the window stays open.
  void OnClose() override { ++closes; }
};

}  // namespace

// Table columns go through QVariant, so SessionEvent must be known to Qt's meta-type system before
// addColumn and QFETCH use it. The macro has to stand at global scope.
Q_DECLARE_METATYPE(SessionEvent)

class ToolkitTest : public QObject {
  Q_OBJECT

 private slots:
  void nameFilters_data() {
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QStringList>("filters");
    // Descriptions and patterns alternate, separated by |. The pattern in the description's
    // brackets is replaced by the real one, and *.* turns into *, which in Qt also matches names
    // without a dot.
    QTest::newRow("whole firmware") << "other file(*.bin)|*.bin|All File(*.*)|*.*|"
                                    << QStringList{"other file (*.bin)", "All File (*)"};
    QTest::newRow("logo") << "Logo file(*.m2v)|*.m2v|All File(*.*)|*.*|"
                          << QStringList{"Logo file (*.m2v)", "All File (*)"};
    // A description without brackets gets its pattern appended, with the ; between the two
    // patterns kept.
    QTest::newRow("description without pattern") << "Images|*.png;*.bmp|"
                                                  << QStringList{"Images (*.png;*.bmp)"};
    QTest::newRow("pair missing its pattern") << "default db(*.ddf)|*.ddf|dangling" << QStringList{"default db (*.ddf)"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void nameFilters() {
    QFETCH(QString, pairs);
    QFETCH(QStringList, filters);
    QCOMPARE(tk::NameFiltersFromPairs(pairs.toStdString()), filters);
  }

  // The open-file dialog's default extension and filter per chunk id.
  void fileFilterForChunk_data() {
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("filter");
    const QString logo = QStringLiteral("Logo file(*.m2v)|*.m2v|All File(*.*)|*.*|");
    const QString other = QStringLiteral("other file(*.bin)|*.bin|All File(*.*)|*.*|");
    QTest::newRow("logo 1") << 0x02FD0100u << "m2v" << logo;
    QTest::newRow("logo 2") << 0x02FD0200u << "m2v" << logo;
    QTest::newRow("logo 3") << 0x02FD0300u << "m2v" << logo;
    QTest::newRow("default db") << 0x03FC0100u << "ddf" << "default db(*.ddf)|*.ddf|All File(*.*)|*.*|";
    QTest::newRow("user db") << 0x04FB0100u << "udf" << "user db(*.udf)|*.udf|All File(*.*)|*.*|";
    QTest::newRow("bootloader") << 0xE3000010u << "abs" << "ABS File(*.abs)|*.abs|All File(*.*)|*.*|";
    QTest::newRow("whole firmware") << 0u << "bin" << other;
    QTest::newRow("main code") << 0x01FE0100u << "bin" << other;
    // full 32-bit comparison: neighbours of table ids are other files
    QTest::newRow("neighbour of logo 1") << 0x02FD0101u << "bin" << other;
    QTest::newRow("neighbour of the bootloader") << 0xE3000011u << "bin" << other;
  }
  void fileFilterForChunk() {
    QFETCH(uint, id);
    QFETCH(QString, extension);
    QFETCH(QString, filter);
    // Both outputs start with junk so that a call which left one unset, for instance on the
    // fallback path, would fail.
    std::string got_extension = "junk";
    std::string got_filter = "junk";
    file_filter_for_chunk(id, got_extension, got_filter);
    QCOMPARE(QString::fromStdString(got_extension), extension);
    QCOMPARE(QString::fromStdString(got_filter), filter);
  }

  void bannerSuffixIsSixBlanks() { QCOMPARE(QString::fromUtf8(stb_banner_suffix()), QStringLiteral("      ")); }

  // Each event of the session as the wizard's message: id, parameters, text.
  void workerMessageOfEachEvent_data() {
    QTest::addColumn<SessionEvent>("event");
    // False means worker_message_for gives no message for the event; the columns after it are then
    // ignored.
    QTest::addColumn<bool>("shown");
    QTest::addColumn<uint>("message");
    QTest::addColumn<qlonglong>("wparam");
    QTest::addColumn<qlonglong>("lparam");
    QTest::addColumn<QString>("text");
    // 300 characters go in and 255 come out, for log and status texts alike.
    const std::string long_text(300, 'x');
    QTest::newRow("status line") << SessionEvent{StatusEvent{"Sync to serial port.."}} << true << WM_STATUS_LINE
                                 << 0LL << 0LL << "Sync to serial port..";
    QTest::newRow("log text") << SessionEvent{LogEvent{0, "\r\n->Error:x"}} << true << WM_LOG_TEXT << 0LL << 0LL
                              << "\r\n->Error:x";
    QTest::newRow("log text cut to a text block") << SessionEvent{LogEvent{2, long_text}} << true << WM_LOG_TEXT
                                                  << 0LL << 0LL << QString(255, QLatin1Char('x'));
    QTest::newRow("status line cut to a text block") << SessionEvent{StatusEvent{long_text}} << true
                                                     << WM_STATUS_LINE << 0LL << 0LL << QString(255, QLatin1Char('x'));
    // Only the percentage travels: 57 becomes wparam, while the 570 of 1000 that it matches is not
    // passed on.
    QTest::newRow("progress") << SessionEvent{ProgressEvent{SessionStep::kSendChunk, 57, 570, 1000}} << true
                              << WM_PROGRESS << 57LL << 0LL << "";
    // Of the steps tried here only kBurn becomes a message, and its remaining fields are not
    // passed on. The steps in the loop below must give none.
    QTest::newRow("burn step") << SessionEvent{StepEvent{SessionStep::kBurn, -1, 0x80000}} << true << WM_BURN_BEGIN
                               << 0LL << 0LL << "";
    for (const SessionStep step : {SessionStep::kOpenPort, SessionStep::kHandshake, SessionStep::kReadLayout,
                                   SessionStep::kSendAddress, SessionStep::kSendChunk, SessionStep::kMoveChunk,
                                   SessionStep::kReboot, SessionStep::kDump}) {
      QTest::addRow("%s step", session_step_name(step))
          << SessionEvent{StepEvent{step, 1, 0x10000}} << false << 0u << 0LL << 0LL << "";
    }
    // Only run is set: the default code counts as success, giving wparam 1.
    ResultEvent connected;
    connected.run = RunKind::kConnect;
    QTest::newRow("connect succeeded") << SessionEvent{connected} << true << WM_CONNECT_DONE << 1LL << 0LL << "";
    // Serves as the base for the cancelled case. The failure itself is checked in
    // noBoxAnsweringBringsTheChecklist, where the text also holds the line in use and the settings
    // path.
    ResultEvent not_connected = connected;
    not_connected.code = kErrNoTarget;
    not_connected.step = SessionStep::kHandshake;
    not_connected.text = "Target not connect or target is error status!";
    // A layout the tool cannot read leaves nothing for the user to check: no message box.
    ResultEvent unreadable_layout = connected;
    unreadable_layout.code = kErrTargetUnrecognised;
    unreadable_layout.step = SessionStep::kReadLayout;
    unreadable_layout.text = "unrecognised";
    QTest::newRow("connect failed without advice")
        << SessionEvent{unreadable_layout} << true << WM_CONNECT_DONE << 0LL << 0LL << "";
    // The copy still carries the handshake step and its error text. The expected text is empty all
    // the same, so cancelled must outweigh both and no advice is shown.
    ResultEvent connect_cancelled = not_connected;
    connect_cancelled.code = kErrCancelled;
    connect_cancelled.cancelled = true;
    QTest::newRow("connect cancelled") << SessionEvent{connect_cancelled} << true << WM_CONNECT_DONE << 0LL << 0LL
                                       << "";
    ResultEvent worked;
    worked.run = RunKind::kWork;
    worked.burn_started = true;
    // Success is 0 here but 1 in WM_CONNECT_DONE. Code that handles both must not share one test,
    // or it takes success for failure.
    QTest::newRow("work succeeded") << SessionEvent{worked} << true << WM_TASK_DONE << 0LL << 0LL << "";
    ResultEvent work_failed;
    work_failed.run = RunKind::kWork;
    work_failed.code = kErrCannotConnectPort;
    work_failed.step = SessionStep::kOpenPort;
    work_failed.text = "Can not connect serial port!";
    // Both text and detail are set, and the message carries the detail, which says more than the
    // text.
    work_failed.detail = "Port busy: /dev/ttyUSB0 is in use by another program.";
    QTest::newRow("work failed, with the detail") << SessionEvent{work_failed} << true << WM_TASK_DONE << 1LL << 0LL
                                                  << "Port busy: /dev/ttyUSB0 is in use by another program.";
    // A cancelled run reports wparam 1 like a failure; lparam 1 tells the two apart, so the
    // receiver need not show an error.
    ResultEvent work_cancelled;
    work_cancelled.run = RunKind::kWork;
    work_cancelled.code = kErrCancelled;
    work_cancelled.step = SessionStep::kSendChunk;
    work_cancelled.cancelled = true;
    QTest::newRow("work cancelled") << SessionEvent{work_cancelled} << true << WM_TASK_DONE << 1LL << 1LL << "";
  }
  void workerMessageOfEachEvent() {
    QFETCH(SessionEvent, event);
    QFETCH(bool, shown);
    QFETCH(uint, message);
    QFETCH(qlonglong, wparam);
    QFETCH(qlonglong, lparam);
    QFETCH(QString, text);
    const std::optional<WorkerMessage> made = worker_message_for(event);
    QCOMPARE(made.has_value(), shown);
    // Events without a message end here; reading through the empty optional below would be
    // undefined behaviour.
    if (!made) return;
    QCOMPARE(made->message, message);
    QCOMPARE(static_cast<qlonglong>(made->wparam), wparam);
    QCOMPARE(static_cast<qlonglong>(made->lparam), lparam);
    QCOMPARE(QString::fromStdString(made->text), text);
  }

  // No box answering is the failure users meet most: the message box carries
  // the result text, then what to check, with the line in use and where it is kept.
  void noBoxAnsweringBringsTheChecklist() {
    ResultEvent result;
    result.run = RunKind::kConnect;
    result.code = kErrNoTarget;
    result.step = SessionStep::kHandshake;
    result.text = "Target not connect or target is error status!";
    result.device = "/dev/ttyUSB7";
    result.baud = 57600;
    result.parity = 2;
    const std::optional<WorkerMessage> made = worker_message_for(SessionEvent{result});
    QVERIFY(made.has_value());
    QCOMPARE(made->message, WM_CONNECT_DONE);
    // A failed connect is still WM_CONNECT_DONE; wparam 0 marks the failure and the text is what
    // the message box shows.
    QCOMPARE(made->wparam, 0);
    const QString text = QString::fromStdString(made->text);
    // The trailing newline is part of the check: the result text must fill the first line by
    // itself, with the advice after it.
    QVERIFY2(text.startsWith(QString::fromStdString(result.text + "\n")), qPrintable(text));
    for (const std::string& part : {std::string("/dev/ttyUSB7"), std::string("57600"), std::string("even"),
                                    settings_path()}) {
      QVERIFY2(text.contains(QString::fromStdString(part)), qPrintable(QString::fromStdString(part) + " in " + text));
    }
    // Baud rate and parity cannot be changed on the Connect page: the file is where they are kept.
    QVERIFY2(text.contains(QStringLiteral("settings file")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Connect page")), qPrintable(text));
  }

  // Where COM ports are the system's names they lead; elsewhere the devices
  // present do, then the added ones, then COM1 to COM32.
  void portChoicesOrderAndTexts_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("first_com");
    QTest::addColumn<int>("first_device");
    QTest::newRow("COM ports first") << int(PortOrder::kComFirst) << 0 << kComPortItems;
    // Three devices come first (two present, one added), so COM1 moves to index 3 and the first
    // device to 0.
    QTest::newRow("devices first") << int(PortOrder::kDevicesFirst) << 3 << 0;
  }
  void portChoicesOrderAndTexts() {
    QFETCH(int, order);
    QFETCH(int, first_com);
    QFETCH(int, first_device);
    const std::vector<SerialPortInfo> present = {
        {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "FT232R", "A1", UsbIds{0x0403, 0x6001}},
        {"/dev/ttyS0", "", "", "", "", std::nullopt}};
    const std::vector<SerialPortInfo> added = {{"/dev/pts/7", "Virtual box", "", "", "", std::nullopt}};
    const std::vector<PortItem> choices = port_items(present, added, static_cast<PortOrder>(order));
    QCOMPARE(static_cast<int>(choices.size()), kComPortItems + 3);
    // COM numbers start at 1 while the index starts at 0: with first_com 3, COM1 is item 3 and
    // COM32 is item 34.
    for (int i = 0; i < kComPortItems; ++i) {
      QCOMPARE(choices[first_com + i].text, QStringLiteral("COM%1").arg(i + 1));
      QCOMPARE(choices[first_com + i].choice.number, i + 1);
    }
    // The text is the path, then the description, then the USB ids as four hex digits each. Parts
    // that are missing drop out, as the next two items show.
    QCOMPARE(choices[first_device].text, QStringLiteral("/dev/ttyUSB0 - FT232R USB UART (0403:6001)"));
    QCOMPARE(choices[first_device].choice.device, std::string("/dev/ttyUSB0"));
    QCOMPARE(choices[first_device + 1].text, QStringLiteral("/dev/ttyS0"));
    QCOMPARE(choices[first_device + 2].text, QStringLiteral("/dev/pts/7 - Virtual box"));
  }

  void portChoiceIndex_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("index");
    QTest::newRow("first port") << 1 << "" << 0;
    QTest::newRow("port 3") << 3 << "" << 2;
    QTest::newRow("port 32") << 32 << "" << 31;
    QTest::newRow("port above 32") << 33 << "" << -1;
    QTest::newRow("port 0") << 0 << "" << -1;
    // A set device decides alone: present, it gives 32, the first index after the COM items;
    // absent, as in the next row, it gives -1 although port 3 has an item.
    QTest::newRow("device present wins over port") << 3 << "/dev/ttyUSB0" << 32;
    QTest::newRow("device absent") << 3 << "/dev/ttyACM9" << -1;
  }
  void portChoiceIndex() {
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(int, index);
    const auto choices = port_items({{"/dev/ttyUSB0", "USB", "", "", "", std::nullopt}}, {}, PortOrder::kComFirst);
    LineSettings line;
    line.port = port;
    line.device = device.toStdString();
    // current_port_item only looks the item up in a const list; choose_port_item, tested below,
    // may add one.
    QCOMPARE(current_port_item(choices, line), index);
  }

  // What the Connect page selects: a set device always has an item; where COM
  // names are stand-ins, a COM port not present gives way to a device that is.
  void choosingThePortItem_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("usb_present");
    QTest::addColumn<bool>("com1_present");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("named");  // the settings name the port
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("count");  // items afterwards
    const int com = int(PortOrder::kComFirst);
    const int devices = int(PortOrder::kDevicesFirst);
    const int n = kComPortItems;
    // With COM names as the system's own, an absent COM1 stays chosen even though a USB device is
    // present. The next row differs only in order and picks the device.
    QTest::newRow("COM names: COM1 stays") << com << true << false << 1 << false << "" << "COM1" << n + 1;
    QTest::newRow("stand-ins: COM1 absent, a device present") << devices << true << false << 1 << false << "" << "/dev/ttyUSB0 - USB" << n + 1;
    // A port named in the settings counts as a deliberate choice and holds, even if it is absent
    // and a device is present.
    QTest::newRow("stand-ins: the settings name COM1") << devices << true << false << 1 << true << "" << "COM1" << n + 1;
    // Without a device to give way to, the absent COM3 stays.
    QTest::newRow("stand-ins: nothing present") << devices << false << false << 3 << false << "" << "COM3" << n;
    // COM1 counts as present when its system device is in the list. That device has an item of its
    // own too, hence n + 2 with the USB one.
    QTest::newRow("stand-ins: COM1 present") << devices << true << true << 1 << false << "" << "COM1" << n + 2;
    QTest::newRow("device present") << devices << true << false << 1 << false << "/dev/ttyUSB0" << "/dev/ttyUSB0 - USB" << n + 1;
    // Three sources make the count: n COM items, the USB device, and the item added for
    // /dev/pts/11.
    QTest::newRow("device not listed gets its item") << devices << true << false << 1 << false << "/dev/pts/11" << "/dev/pts/11" << n + 2;
    QTest::newRow("device not listed, COM names") << com << false << false << 1 << true << "/dev/pts/11" << "/dev/pts/11" << n + 1;
    // Port 33 has no item and nothing is added for it, so the index is negative and the chosen
    // text empty.
    QTest::newRow("port above 32") << com << false << false << 33 << true << "" << "" << n;
  }
  void choosingThePortItem() {
    QFETCH(int, order);
    QFETCH(bool, usb_present);
    QFETCH(bool, com1_present);
    QFETCH(int, port);
    QFETCH(bool, named);
    QFETCH(QString, device);
    QFETCH(QString, chosen);
    QFETCH(int, count);
    std::vector<SerialPortInfo> present;
    if (usb_present) present.push_back({"/dev/ttyUSB0", "USB", "", "", "", std::nullopt});
    if (com1_present) present.push_back({stb_device_name(1), "", "", "", "", std::nullopt});
    // Not const: choose_port_item can add an item for an unlisted device, and the count is checked
    // afterwards.
    std::vector<PortItem> items = port_items(present, {}, static_cast<PortOrder>(order));
    LineSettings line;
    line.port = port;
    line.device = device.toStdString();
    const int index = choose_port_item(items, line, named, static_cast<PortOrder>(order));
    QCOMPARE(static_cast<int>(items.size()), count);
    QCOMPARE(index >= 0 ? QString::fromStdString(items[static_cast<std::size_t>(index)].text) : QString(), chosen);
    if (index >= 0 && !device.isEmpty()) QCOMPARE(items[static_cast<std::size_t>(index)].choice.device, device.toStdString());
  }

  // The plan names each chunk, what Next does with it, and both versions of a sent one.
  void planText() {
    // Builds one plan entry. strncpy is held to one byte less than the array and pads short
    // strings with zeros, so the short names here end properly.
    const auto chunk = [](const char* name, const char* version, bool send, std::uint32_t file_offset) {
      PlannedChunk planned;
      std::strncpy(planned.info.name, name, sizeof planned.info.name - 1);
      std::strncpy(planned.info.version, version, sizeof planned.info.version - 1);
      planned.send = send;
      planned.file_offset = file_offset;
      return planned;
    };
    FileChain chain;
    ChunkRecord main;
    // This offset links plan and file: maincodeE has file_offset 4096 and so gets version 2.0.0
    // from this record. The logo's 999 matches no record, which gives "file unknown".
    main.offset = 4096;
    std::strncpy(main.version, "2.0.0", sizeof main.version - 1);
    chain.records = {ChunkRecord{}, main};
    // An empty box version is written as "none". The bootloader is kept, so its file version is
    // not mentioned.
    const std::vector<PlannedChunk> plan = {chunk("bootloader", "B1", false, 0), chunk("maincodeE", "1.0.0", true, 4096),
                                            chunk("logo", "", true, 999)};
    // The 2 counts the entries with send set, the 3 all entries. Lines are joined by \r\n, with
    // none after the last.
    QCOMPARE(QString::fromStdString(upgrade_plan_text(plan, chain)),
             QStringLiteral("Next writes 2 of the box's 3 chunks from the file; the others keep the box's own bytes:\r\n"
                            "bootloader: keep (box B1)\r\n"
                            "maincodeE: send (box 1.0.0, file 2.0.0)\r\n"
                            "logo: send (box none, file unknown)"));
  }

  void applyingPortChoices() {
    const auto choices = port_items({{"/dev/ttyUSB0", "USB", "", "", "", std::nullopt}}, {}, PortOrder::kComFirst);
    LineSettings line;
    line.port = 1;
    apply_port_choice(line, choices[32].choice);
    QCOMPARE(line.device, std::string("/dev/ttyUSB0"));
    QCOMPARE(line.port, 1);
    // Item 4 is COM5. Setting the port alone would not be enough: a device left in line would
    // still win over it.
    apply_port_choice(line, choices[4].choice);
    QCOMPARE(line.port, 5);
    QVERIFY(line.device.empty());
  }

  void platformTextLineEnds() {
    // \r\n has to become one break, not two, while a lone \r also counts as a break.
    QCOMPARE(LogView::FromPlatformText(QStringLiteral("a\r\nb\rc\nd")), QStringLiteral("a\nb\nc\nd"));
    LogView log(LogView::Scrolling::kBarless);
    log.Append(QStringLiteral("one\r\n"));
    log.Append(QStringLiteral("two"));
    QCOMPARE(log.Text(), QStringLiteral("one\ntwo"));
  }

  // The built-in resource script: every page's template with the controls
  // the pages reach, of the kind they use them as, the menu and the caption.
  void resourceScriptHoldsThePages_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("kind");
    // The state in the template, before the page's code touches the control. The parity and baud
    // lists are disabled, for instance, and the status line is hidden.
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    using K = tk::ControlKind;
    QTest::newRow("port list") << res::kDialogConnect << res::kIdcPortList << int(K::kComboBox) << true << true;
    QTest::newRow("parity list") << res::kDialogConnect << res::kIdcParityList << int(K::kComboBox) << true << false;
    QTest::newRow("baud list") << res::kDialogConnect << res::kIdcBaudList << int(K::kComboBox) << true << false;
    QTest::newRow("operation selector") << res::kDialogConnect << res::kIdcOperationSelector << int(K::kComboBox) << false << true;
    QTest::newRow("radio Auto") << res::kDialogConnect << res::kIdcRadioAuto << int(K::kRadioButton) << false << true;
    QTest::newRow("status line") << res::kDialogConnect << res::kIdcStatusLine << int(K::kLabel) << false << true;
    QTest::newRow("connect log") << res::kDialogConnect << res::kIdcLog << int(K::kEdit) << true << true;
    QTest::newRow("chunk list") << res::kDialogSelect << res::kIdcChunkList << int(K::kListView) << true << true;
    QTest::newRow("description") << res::kDialogSelect << res::kIdcDescription << int(K::kEdit) << true << true;
    QTest::newRow("operation line") << res::kDialogSelect << res::kIdcOperationLine << int(K::kLabel) << true << true;
    QTest::newRow("progress") << res::kDialogProcess << res::kIdcProgress << int(K::kProgress) << true << true;
    QTest::newRow("percent") << res::kDialogProcess << res::kIdcPercent << int(K::kLabel) << true << true;
    // kIdcLog is used by the Connect page as well. An id is unique only within its dialog, so
    // lookups need the page too.
    QTest::newRow("process log") << res::kDialogProcess << res::kIdcLog << int(K::kEdit) << true << true;
  }
  void resourceScriptHoldsThePages() {
    QFETCH(int, dialog);
    QFETCH(int, id);
    QFETCH(int, kind);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    const tk::ResourceScript& script = tk::wizard_resources();
    QVERIFY(script.dialogs.count(dialog) == 1);
    const tk::DialogTemplate& t = script.dialogs.at(dialog);
    QCOMPARE(t.width, res::kPageWidthDlu);
    QCOMPARE(t.height, res::kPageHeightDlu);
    const tk::ControlTemplate* found = nullptr;
    for (const tk::ControlTemplate& control : t.controls) {
      if (control.id == id) found = &control;
    }
    // A failed QVERIFY returns from the test, so found is not null below.
    QVERIFY(found != nullptr);
    QCOMPARE(int(found->kind), kind);
    QCOMPARE(found->visible, visible);
    QCOMPARE(found->enabled, enabled);
  }

  void resourceScriptMenuAndStrings() {
    const tk::ResourceScript& script = tk::wizard_resources();
    QVERIFY(script.menus.count(res::kMenuChunkList) == 1);
    const auto& items = script.menus.at(res::kMenuChunkList);
    QCOMPARE(static_cast<int>(items.size()), 2);
    QCOMPARE(items[0].text, std::string("Open File"));
    QCOMPARE(items[0].command, res::kCommandOpenFile);
    QCOMPARE(items[1].text, std::string("Cancel Select"));
    QCOMPARE(items[1].command, res::kCommandCancelSelect);
    QCOMPARE(tk::ResourceString(res::kStringCaption), std::string("STB Upgrade 2.0.0"));
    // The pictures are the bitmaps of their pages.
    const auto bitmap_of = [&script](int dialog) {
      // Gives the first picture's bitmap, or 0 if the dialog has none, so a page without a picture
      // fails its comparison below.
      for (const tk::ControlTemplate& control : script.dialogs.at(dialog).controls) {
        if (control.kind == tk::ControlKind::kPicture) return control.bitmap;
      }
      return 0;
    };
    QCOMPARE(bitmap_of(res::kDialogConnect), res::kBitmapConnect);
    QCOMPARE(bitmap_of(res::kDialogSelect), res::kBitmapSelect);
    QCOMPARE(bitmap_of(res::kDialogProcess), res::kBitmapProcess);
  }

  void resourceScriptStatements_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");  // empty: read
    // In a resource script "" inside a string is one quote. The id 0x10 is 16, the rectangle is x
    // 1, y 2, width 3, height 4, and the styles follow.
    QTest::newRow("text, hex id, styles") << R"(    LTEXT "Say ""hi""", 0x10, 1, 2, 3, 4, NOT WS_VISIBLE | WS_DISABLED)" << "";
    QTest::newRow("unknown id") << R"(    EDITTEXT IDC_NOWHERE, 1, 2, 3, 4)" << "line 7: unknown control id";
    QTest::newRow("unknown class") << R"(    CONTROL "", ID_A, "RichEdit", 0, 1, 2, 3, 4)" << "line 7: unknown control class RichEdit";
    QTest::newRow("short rectangle") << R"(    COMBOBOX ID_A, 1, 2, 3)" << "line 7: a control needs its rectangle";
    QTest::newRow("unknown statement") << "END\nID_A ACCELERATORS" << "line 8: unknown statement ID_A";
  }
  void resourceScriptStatements() {
    QFETCH(QString, body);
    QFETCH(QString, error);
    // The <windows.h> include has no text in the map given below and the manifest line is no
    // dialog; the parser must get past both. ID_A comes from ids.h.
    const std::string script = "#include <windows.h>\n#include \"ids.h\"\n1 RT_MANIFEST \"app.manifest\"\n"
                               "7 DIALOGEX 0, 0, 100, 50\nCAPTION \"Seven\"\nBEGIN\n" + body.toStdString() + "\nEND\n";
    std::string got_error;
    const auto read = tk::parse_resource_script(script, {{"ids.h", "#define ID_A 5\n"}}, &got_error);
    QCOMPARE(QString::fromStdString(got_error), error);
    // A script is returned exactly when there is no error text; error rows stop after this check.
    QCOMPARE(read.has_value(), error.isEmpty());
    if (!read) return;
    const tk::ControlTemplate& control = read->dialogs.at(7).controls.at(0);
    QCOMPARE(read->dialogs.at(7).caption, std::string("Seven"));
    QCOMPARE(control.text, std::string("Say \"hi\""));
    QCOMPARE(control.id, 16);
    QCOMPARE(control.width, 3);
    // NOT WS_VISIBLE removes a style that such a control has by default, so both the flag and
    // Has() must show it gone.
    QVERIFY(!control.visible);
    QVERIFY(!control.enabled);
    QVERIFY(control.Has("WS_DISABLED"));
    QVERIFY(!control.Has("WS_VISIBLE"));
  }

  void dialogUnitsScaleWithTheFont() {
    QFont small = QApplication::font();
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(20);
    const tk::DialogUnits a(small);
    const tk::DialogUnits b(large);
    QVERIFY(b.X(340) > a.X(340));
    QVERIFY(b.Y(193) > a.Y(193));
    // Eight vertical dialog units make up one font height, so this pins the scale and not just its
    // growth.
    QCOMPARE(a.Y(8), QFontMetrics(small).height());
    // The conversion must be symmetric about zero. Rounding down would turn 76.25 into 76 but
    // -76.25 into -77.
    QCOMPARE(a.X(-61), -a.X(61));
  }

  void buttonsByIdAndUnknownIds() {
    RecordingSheet sheet;
    RecordingPage page(true);
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    sheet.SetButtonText(res::kIdNext, "Connect");
    sheet.EnableButton(res::kIdBack, false);
    // 4242 belongs to no control. Setting its text or state must do nothing, and the lookup below
    // must still give null.
    sheet.SetButtonText(4242, "ignored");
    sheet.EnableButton(4242, false);
    QCOMPARE(dynamic_cast<QPushButton*>(tkqt::ControlOf(sheet, res::kIdNext))->text(), QStringLiteral("Connect"));
    QVERIFY(!tkqt::ControlOf(sheet, res::kIdBack)->isEnabled());
    QVERIFY(tkqt::ControlOf(sheet, 4242) == nullptr);
    // Page controls are the page's, not the sheet's.
    QVERIFY(tkqt::ControlOf(sheet, res::kIdcLog) == nullptr);
    QVERIFY(page.edit() != nullptr);
    QVERIFY(page.Dlg().HasControl(res::kIdcLog));
    QVERIFY(!sheet.Dlg().HasControl(res::kIdcLog));
  }

  void firstShowInitialisesOnceAndActivates() {
    RecordingSheet sheet;
    RecordingPage first(true);
    RecordingPage second(true);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.SetWizardMode();
    sheet.Show();
    QCOMPARE(sheet.GetActiveIndex(), 0);
    QCOMPARE(first.initialisations, 1);
    QCOMPARE(first.activations, 1);
    sheet.PressButton(res::kIdNext);
    QCOMPARE(sheet.GetActiveIndex(), 1);
    QVERIFY(!tkqt::WidgetOf(first)->isVisible());
    // Returning to the first page adds an activation but no initialisation: what must be refreshed
    // on each visit cannot rely on OnInitDialog.
    sheet.PressButton(res::kIdBack);
    QCOMPARE(first.initialisations, 1);
    QCOMPARE(first.activations, 2);
    // A disabled button cannot be pressed.
    sheet.EnableButton(res::kIdNext, false);
    sheet.PressButton(res::kIdNext);
    QCOMPARE(sheet.GetActiveIndex(), 0);
  }

  // Escape goes to the page first; what the page leaves goes on to the sheet.
  void keysArePreTranslatedPageFirst() {
    for (bool page_takes_escape : {true, false}) {
      RecordingSheet sheet;
      RecordingPage page(page_takes_escape);
      sheet.AddPage(&page);
      sheet.SetWizardMode();
      sheet.Show();
      page.edit()->setFocus();
      QTest::keyClick(page.edit(), Qt::Key_Escape);
      // The click is a press and a release, yet one entry is expected: only the press is turned
      // into a message.
      QCOMPARE(static_cast<int>(page.seen.size()), 1);
      QCOMPARE(page.seen[0].message, tk::kWmKeyDown);
      QCOMPARE(page.seen[0].wparam, tk::kVkEscape);
      QCOMPARE(static_cast<int>(sheet.seen.size()), page_takes_escape ? 0 : 1);
      // A taken key reaches nothing else; one nobody takes is the dialog's own cancel.
      QCOMPARE(tkqt::WidgetOf(sheet)->isVisible(), page_takes_escape);
    }
  }

  // The close box becomes a non-client click for the pre-translation, then
  // WM_CLOSE for the window procedure; the window stays unless OnClose ends it.
  void closeBoxGoesThroughPreTranslation() {
    RecordingSheet sheet;
    RecordingPage page(true);
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    sheet.Show();
    // The window refuses the close event, so close() gives false, and the request runs through the
    // messages checked below.
    QVERIFY(!tkqt::WidgetOf(sheet)->close());
    // Only the click on the close box is pre-translated; the close that follows goes straight to
    // OnClose and shows in closes.
    QCOMPARE(static_cast<int>(sheet.seen.size()), 1);
    QCOMPARE(sheet.seen[0].message, tk::kWmNcLButtonDown);
    QCOMPARE(sheet.seen[0].wparam, tk::kHitClose);
    QCOMPARE(sheet.closes, 1);
    QVERIFY(tkqt::WidgetOf(sheet)->isVisible());
  }

  void messagesPostedFromAnotherThreadArriveInOrder() {
    RecordingSheet sheet;
    RecordingPage page(true);
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    sheet.Show();
    std::thread poster([&page] {
      for (int i = 0; i < 50; ++i) {
        tk::Message m = tk::MakeMessage(WM_PROGRESS, i);
        m.text = std::to_string(i);
        page.PostMessage(m);
      }
    });
    // A std::thread destroyed while still joinable ends the program, and the poster uses page by
    // reference, so it must finish before the checks, which can return early.
    poster.join();
    QTRY_COMPARE(static_cast<int>(page.seen.size()), 50);
    for (int i = 0; i < 50; ++i) {
      QCOMPARE(page.seen[static_cast<std::size_t>(i)].wparam, i);
      QCOMPARE(page.seen[static_cast<std::size_t>(i)].text, std::to_string(i));
    }
  }

  // The worker's poster posts to the sheet; once the sheet is gone nothing is delivered.
  void posterFollowsTheMainWindow() {
    auto sheet = std::make_unique<RecordingSheet>();
    // The poster outlives the sheet in this test, so it must notice the sheet's end by itself
    // rather than rely on the sheet being there.
    const tk::MessagePoster post = sheet->Poster();
    bool posted = false;
    std::thread worker([&posted, &post] {
      WorkerMessage m;
      m.message = WM_LOG_TEXT;
      m.text = "hello";
      posted = post(m);
    });
    worker.join();
    // True says the message was accepted, not that it has arrived; arrival needs the event loop,
    // which QTRY_COMPARE runs.
    QVERIFY(posted);
    QTRY_COMPARE(static_cast<int>(sheet->seen.size()), 1);
    QCOMPARE(sheet->seen[0].text, std::string("hello"));
    sheet.reset();
    QVERIFY(!post(WorkerMessage{}));
  }
};

QTEST_MAIN(ToolkitTest)
#include "toolkit_test.moc"
