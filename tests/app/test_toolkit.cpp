// The dialog toolkit and the wizard's helpers without a box: filters, port
// items, dialog units, message posting and key pre-translation.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "app/dialog_units.h"
#include "app/log_view.h"
#include "app/port_choices.h"
#include "app/property_page.h"
#include "app/resource_ids.h"
#include "app/toolkit_dialogs.h"
#include "app/wizard_sheet.h"
#include "session/context.h"

namespace {

// A page that records what reaches it and can take Escape or leave it.
class RecordingPage : public tk::PropertyPage {
 public:
  RecordingPage(tk::WizardSheet* sheet, bool takes_escape) : PropertyPage(res::kDialogConnect, sheet), takes_escape_(takes_escape) {
    edit = new QLineEdit;
    Place(edit, 1234, 10, 10, 80, 12);
  }
  bool OnSetActive() override {
    ++activations;
    return true;
  }
  bool OnInitDialog() override {
    ++initialisations;
    return true;
  }
  // Returning true ends a message here. Key-downs pass on, except Escape while takes_escape_ is
  // set; anything else, such as a posted WM_PROGRESS, is recorded and taken.
  bool PreTranslateMessage(const tk::Message& message) override {
    seen.push_back(message);
    return message.message != tk::kWmKeyDown || (takes_escape_ && message.wparam == tk::kVkEscape);
  }

  QLineEdit* edit;
  std::vector<tk::Message> seen;
  int activations = 0;
  int initialisations = 0;

 private:
  bool takes_escape_;
};

// Records what reaches the sheet and takes nothing, so a key the page declined still runs into the
// dialog's own handling.
class RecordingSheet : public tk::WizardSheet {
 public:
  RecordingSheet() : WizardSheet(QStringLiteral("caption")) {}
  std::vector<tk::Message> seen;
  int closes = 0;

 protected:
  bool PreTranslateMessage(const tk::Message& message) override {
    seen.push_back(message);
    return false;
  }
  // Counts the request without ending the dialog, which is why the window is still visible after
  // close() in closeBoxGoesThroughPreTranslation.
  void OnClose() override { ++closes; }
};

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name without the suffix, which then runs once per row.
class ToolkitTest : public QObject {
  Q_OBJECT

 private slots:
  void nameFilters_data() {
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QStringList>("filters");
    // The input is a flat list of description|pattern| pairs. The real pattern replaces the one in
    // the description's brackets, and *.* becomes *, which in Qt also matches names without a dot.
    QTest::newRow("whole firmware") << "other file(*.bin)|*.bin|All File(*.*)|*.*|"
                                    << QStringList{"other file (*.bin)", "All File (*)"};
    QTest::newRow("logo") << "Logo file(*.m2v)|*.m2v|All File(*.*)|*.*|"
                          << QStringList{"Logo file (*.m2v)", "All File (*)"};
    QTest::newRow("description without pattern") << "Images|*.png;*.bmp|"
                                                  << QStringList{"Images (*.png;*.bmp)"};
    // "dangling" has no pattern after it, so only the complete pair before it becomes a filter.
    QTest::newRow("pair missing its pattern") << "default db(*.ddf)|*.ddf|dangling" << QStringList{"default db (*.ddf)"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void nameFilters() {
    QFETCH(QString, pairs);
    QFETCH(QStringList, filters);
    QCOMPARE(tk::NameFiltersFromPairs(pairs.toStdString()), filters);
  }

  void portChoicesOrderAndTexts() {
    const std::vector<SerialPortInfo> present = {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "FT232R", "A1"},
                                                 {"/dev/ttyS0", "", "", "", ""}};
    const std::vector<SerialPortInfo> added = {{"/dev/pts/7", "Virtual box", "", "", ""}};
    const std::vector<PortChoice> choices = port_choices(present, added);
    QCOMPARE(static_cast<int>(choices.size()), kComPortItems + 3);
    QCOMPARE(choices[0].text, QStringLiteral("COM1"));
    QCOMPARE(choices[31].text, QStringLiteral("COM32"));
    QCOMPARE(choices[32].text, QStringLiteral("FT232R USB UART (/dev/ttyUSB0)"));
    QCOMPARE(choices[33].text, QStringLiteral("/dev/ttyS0"));
    QCOMPARE(choices[34].text, QStringLiteral("Virtual box (/dev/pts/7)"));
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
    // Index 32 is the first item after COM1 to COM32, which sit at 0 to 31. The device decides
    // even though port 3 would give 2.
    QTest::newRow("device present wins over port") << 3 << "/dev/ttyUSB0" << 32;
    // A device that is set but not listed gives -1; there is no fall back to port 3's item.
    QTest::newRow("device absent") << 3 << "/dev/ttyACM9" << -1;
  }
  void portChoiceIndex() {
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(int, index);
    const auto choices = port_choices({{"/dev/ttyUSB0", "USB", "", "", ""}}, {});
    QCOMPARE(port_choice_index(choices, port, device.toStdString()), index);
  }

  void applyingPortChoices() {
    const auto choices = port_choices({{"/dev/ttyUSB0", "USB", "", "", ""}}, {});
    // apply_port_choice changes these two shared variables, so the test sets both first rather
    // than rely on what earlier code left in them.
    line_port = 1;
    line_device.clear();
    apply_port_choice(choices[32]);
    QCOMPARE(line_device, std::string("/dev/ttyUSB0"));
    QCOMPARE(line_port, 1);
    // Index 4 is COM5. The device must be emptied as well, since a set device wins over the port
    // number when the current item is looked up.
    apply_port_choice(choices[4]);
    QCOMPARE(line_port, 5);
    QVERIFY(line_device.empty());
  }

  void platformTextLineEnds() {
    QCOMPARE(LogView::FromPlatformText(QStringLiteral("a\r\nb\rc\nd")), QStringLiteral("a\nb\nc\nd"));
    LogView log(LogView::Scrolling::kBarless);
    // The single break in the result is this converted \r\n; Append adds none of its own.
    log.Append(QStringLiteral("one\r\n"));
    log.Append(QStringLiteral("two"));
    QCOMPARE(log.Text(), QStringLiteral("one\ntwo"));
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
    // A vertical dialog unit is an eighth of the font's height, so 8 units must give the whole
    // height.
    QCOMPARE(a.Y(8), QFontMetrics(small).height());
    // Negative values must mirror positive ones. Rounding downwards would break this: 76.25
    // becomes 76, but -76.25 becomes -77.
    QCOMPARE(a.X(-61), -a.X(61));
  }

  void buttonsByIdAndUnknownIds() {
    RecordingSheet sheet;
    RecordingPage page(&sheet, true);
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    sheet.SetButtonText(res::kIdNext, QStringLiteral("Connect"));
    sheet.EnableButton(res::kIdBack, false);
    // No button has id 4242; both calls must pass without effect, and the lookup below must give
    // null rather than some other control.
    sheet.SetButtonText(4242, QStringLiteral("ignored"));
    sheet.EnableButton(4242, false);
    QCOMPARE(dynamic_cast<QPushButton*>(sheet.GetDlgItem(res::kIdNext))->text(), QStringLiteral("Connect"));
    QVERIFY(!sheet.GetDlgItem(res::kIdBack)->isEnabled());
    QVERIFY(sheet.GetDlgItem(4242) == nullptr);
    // Page controls are the page's, not the sheet's.
    QVERIFY(sheet.GetDlgItem(1234) == nullptr);
    QVERIFY(page.GetDlgItem(1234) == page.edit);
  }

  void firstShowInitialisesOnceAndActivates() {
    RecordingSheet sheet;
    RecordingPage first(&sheet, true);
    RecordingPage second(&sheet, true);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.SetWizardMode();
    sheet.show();
    QCOMPARE(sheet.GetActiveIndex(), 0);
    QCOMPARE(first.initialisations, 1);
    QCOMPARE(first.activations, 1);
    sheet.PressButton(res::kIdNext);
    QCOMPARE(sheet.GetActiveIndex(), 1);
    QVERIFY(!first.isVisible());
    sheet.PressButton(res::kIdBack);
    QCOMPARE(first.initialisations, 1);
    // Coming back activates the page a second time but does not initialise it again, so one-time
    // setup belongs in OnInitDialog and refreshes in OnSetActive.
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
      RecordingPage page(&sheet, page_takes_escape);
      sheet.AddPage(&page);
      sheet.SetWizardMode();
      sheet.show();
      page.edit->setFocus();
      QTest::keyClick(page.edit, Qt::Key_Escape);
      // keyClick sends a press and a release; a count of 1 shows that only the press becomes a
      // message.
      QCOMPARE(static_cast<int>(page.seen.size()), 1);
      QCOMPARE(page.seen[0].message, tk::kWmKeyDown);
      QCOMPARE(page.seen[0].wparam, tk::kVkEscape);
      QCOMPARE(static_cast<int>(sheet.seen.size()), page_takes_escape ? 0 : 1);
      // A taken key reaches nothing else; one nobody takes is the dialog's own cancel.
      QCOMPARE(sheet.isVisible(), page_takes_escape);
    }
  }

  // The close box becomes a non-client click for the pre-translation, then
  // WM_CLOSE for the window procedure; the window stays unless OnClose ends it.
  void closeBoxGoesThroughPreTranslation() {
    RecordingSheet sheet;
    RecordingPage page(&sheet, true);
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    sheet.show();
    // close() returns false because the close event was refused; the request goes on as a message
    // instead.
    QVERIFY(!sheet.close());
    // Only the click passes through pre-translation. The close that follows is counted by OnClose
    // and adds no entry here.
    QCOMPARE(static_cast<int>(sheet.seen.size()), 1);
    QCOMPARE(sheet.seen[0].message, tk::kWmNcLButtonDown);
    QCOMPARE(sheet.seen[0].wparam, tk::kHitClose);
    QCOMPARE(sheet.closes, 1);
    QVERIFY(sheet.isVisible());
  }

  void messagesPostedFromAnotherThreadArriveInOrder() {
    RecordingSheet sheet;
    RecordingPage page(&sheet, true);
    sheet.AddPage(&page);
    sheet.SetWizardMode();
    sheet.show();
    std::thread poster([&page] {
      for (int i = 0; i < 50; ++i) {
        // The index travels both as wparam and as text, so the checks catch a changed order as
        // well as a text delivered with the wrong message.
        tk::Message m = tk::MakeMessage(WM_PROGRESS, i);
        m.text = std::to_string(i);
        page.PostMessage(m);
      }
    });
    poster.join();
    QTRY_COMPARE(static_cast<int>(page.seen.size()), 50);
    for (int i = 0; i < 50; ++i) {
      QCOMPARE(page.seen[static_cast<std::size_t>(i)].wparam, i);
      QCOMPARE(page.seen[static_cast<std::size_t>(i)].text, std::to_string(i));
    }
  }

  // The worker's sink posts to the sheet; once the sheet is gone nothing is delivered.
  void sinkFollowsTheMainWindow() {
    auto sheet = std::make_unique<RecordingSheet>();
    // Makes this sheet the target of session_post, so it has to come before the worker posts.
    sheet->BecomeMainWindow();
    bool posted = false;
    std::thread worker([&posted] {
      WorkerMessage m;
      m.message = WM_LOG_TEXT;
      m.text = "hello";
      posted = session_post(m);
    });
    worker.join();
    QVERIFY(posted);
    QTRY_COMPARE(static_cast<int>(sheet->seen.size()), 1);
    QCOMPARE(sheet->seen[0].text, std::string("hello"));
    sheet.reset();
    // With the sheet destroyed, session_post reports false instead of reaching a dead window.
    QVERIFY(!session_post(WorkerMessage{}));
  }
};

QTEST_MAIN(ToolkitTest)
#include "test_toolkit.moc"
