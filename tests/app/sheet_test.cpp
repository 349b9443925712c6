// The upgrade sheet: title, footer, routing of the worker's messages, Enter,
// and the close handling.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <variant>

#include "app/toolkit/qt/log_view.h"
#include "app/port_choices.h"
#include "app/shared/program_version.h"
#include "app/shared/settings.h"
#include "app/upgrade_app.h"
#include "app/worker_messages.h"
#include "emulator/demo_firmware.h"
#include "session/session.h"
#include "app/toolkit/qt/qt_windows.h"
#include "wizard_harness.h"

namespace {

constexpr int kConnect = 0;
constexpr int kSelect = 1;
constexpr int kProcess = 2;
constexpr std::uint32_t kSmallFlash = 0x80000;  // the smallest flash with a flash code

emu::BoxOptions SilentBox() {
  emu::BoxOptions options = SampleBoxOptions(0x31);
  options.faults.silent = true;
  return options;
}

}  // namespace

class SheetTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { h_ = std::make_unique<WizardHarness>(); }
  void cleanup() { h_.reset(); }

  void startShowsTitleAndFooter() {
    CUpgradeSheet sheet(h_->session());
    QCOMPARE(tkqt::WidgetOf(sheet)->windowTitle(), QStringLiteral("STB Upgrade 2.0.0"));  // caption until the window starts
    sheet.Show();
    QCOMPARE(tkqt::WidgetOf(sheet)->windowTitle(), QStringLiteral("STB Upgrade "));
    auto* footer = dynamic_cast<QLabel*>(tkqt::ControlOf(sheet, 0xFFFF));
    QVERIFY(footer != nullptr);
    QVERIFY(footer->isVisible());
    QVERIFY(QRegularExpression(QStringLiteral("^=>[^ ].*<=      $")).match(footer->text()).hasMatch());
    // A 15-pixel strip 2 pixels above the bottom, over the left half.
    const QRect client = tkqt::WidgetOf(sheet)->rect();
    QCOMPARE(footer->geometry().left(), 2);
    QCOMPARE(footer->geometry().height(), 15);
    QCOMPARE(footer->geometry().bottom() + 1, client.height() - 2);
    QCOMPARE(footer->geometry().width(), (client.width() - 2) / 2);
    // The build's version shows when the footer is hovered.
    QVERIFY(footer->toolTip().startsWith(QStringLiteral("STB Upgrade " STB_PROJECT_VERSION)));
    QCOMPARE(footer->toolTip(), QStringLiteral("STB Upgrade ") + QString::fromStdString(program_version_text()));
  }

  void versionTitle_data() {
    QTest::addColumn<uint>("version");
    QTest::addColumn<QString>("title");
    QTest::newRow("none yet") << 0u << "STB Upgrade ";
    QTest::newRow("2.1") << 0x21u << "STB Upgrade  Protocol version: 2.1";
    QTest::newRow("3.0") << 0x30u << "STB Upgrade  Protocol version: 3.0";
    QTest::newRow("1.15") << 0x1Fu << "STB Upgrade  Protocol version: 1.15";
  }
  void versionTitle() {
    QFETCH(uint, version);
    QFETCH(QString, title);
    QCOMPARE(CUpgradeSheet::VersionTitle(version), title);
  }

  void titleCarriesTheVersionAfterConnect() {
    h_->StartBox(SampleBoxOptions(0x21));
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    QCOMPARE(tkqt::WidgetOf(sheet)->windowTitle(), QStringLiteral("STB Upgrade  Protocol version: 2.1"));
  }

  // A message the worker posted while the Connect page showed belongs to that
  // page even when the sheet has moved on before the page took it.
  void messagesGoToThePageShowingWhenTheSheetTookThem() {
    CUpgradeSheet& sheet = h_->Open();
    tkqt::ControlOf(*sheet.GetActivePage(), res::kIdcLog)->show();
    WorkerMessage log;
    log.message = WM_LOG_TEXT;
    log.text = "late line";
    sheet.PostMessage(log);
    sheet.PostMessage(tk::MakeMessage(WM_CONNECT_DONE, 1));
    QTRY_COMPARE(sheet.GetActiveIndex(), kSelect);
    QTRY_VERIFY(h_->Log(kConnect)->Text().contains(QStringLiteral("late line")));
  }

  void failedConnectDoneRelabelsNext() {
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetButtonText(res::kIdNext, "Cancel");
    sheet.PostMessage(tk::MakeMessage(WM_CONNECT_DONE, 0));
    QTRY_COMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"));
    QCOMPARE(sheet.GetActiveIndex(), kConnect);
    QCOMPARE(tkqt::WidgetOf(sheet)->windowTitle(), QStringLiteral("STB Upgrade "));
  }

  void enterPressesNextOnlyWhileEnabled() {
    h_->StartBox(SilentBox());
    CUpgradeSheet& sheet = h_->Open();
    sheet.EnableButton(res::kIdNext, false);
    QTest::keyClick(tkqt::WidgetOf(sheet), Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(static_cast<int>(h_->session().thread_state()), static_cast<int>(ThreadState::kIdle));
    QVERIFY(!h_->Log(kConnect)->isVisible());

    sheet.EnableButton(res::kIdNext, true);
    QTest::keyClick(tkqt::WidgetOf(sheet), Qt::Key_Return);
    QCOMPARE(static_cast<int>(h_->session().thread_state()), static_cast<int>(ThreadState::kConnecting));
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Cancel"));
    QVERIFY(h_->Log(kConnect)->isVisible());
  }

  void escapeWhileConnectingCancelsWaitsAndCloses() {
    h_->StartBox(SilentBox());
    CUpgradeSheet& sheet = h_->Open();
    sheet.PressButton(res::kIdNext);
    QTRY_VERIFY(h_->ControlText(kConnect, res::kIdcStatusLine) == QStringLiteral("Sync to serial port.."));
    QTest::keyClick(tkqt::WidgetOf(*sheet.GetActivePage()), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(sheet.Ended(), kWorkerWaitMs);
    QVERIFY(h_->session().WaitForWorker(0));
    QVERIFY(QFile::exists(h_->SettingsFile()));
  }

  // While flash is written the close box, Escape and a posted close are
  // ignored, also in the moment between the worker's burn message and its
  // change of state. The worker is held where the case needs it: at the
  // burn's step (Burning) or at the address (still Working).
  void closeRequestsIgnoredWhileBurning_data() {
    QTest::addColumn<bool>("burning");
    QTest::addColumn<bool>("announced");
    QTest::newRow("state Burning") << true << false;
    QTest::newRow("burn announced, state not yet Burning") << false << true;
    QTest::newRow("both") << true << true;
  }
  void closeRequestsIgnoredWhileBurning() {
    QFETCH(bool, burning);
    QFETCH(bool, announced);
    Hold hold;
    CUpgradeSheet& sheet = OpenAtTheProcessPage(burning ? SessionStep::kBurn : SessionStep::kSendAddress, hold);
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached, kWorkerWaitMs);
    QCOMPARE(h_->session().thread_state(), burning ? ThreadState::kBurning : ThreadState::kWorking);
    if (announced) {
      sheet.PostMessage(tk::MakeMessage(WM_BURN_BEGIN));
      QTRY_VERIFY(!h_->ButtonEnabled(res::kIdNext));
    }
    QVERIFY(!tkqt::WidgetOf(sheet)->close());
    QTest::keyClick(tkqt::WidgetOf(*sheet.GetActivePage()), Qt::Key_Escape);
    sheet.PostMessage(tk::MakeMessage(tk::kWmClose));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!sheet.Ended());
    QVERIFY(tkqt::WidgetOf(sheet)->isVisible());
    QVERIFY(!QFile::exists(h_->SettingsFile()));
    QVERIFY(!h_->session().cancel_requested());

    hold.released = true;
    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes, QStringList{QStringLiteral("Upgrade Success!")}, kWorkerWaitMs);
    QVERIFY(!tkqt::WidgetOf(sheet)->close());  // the click is turned into a posted close
    QTRY_VERIFY(sheet.Ended());
  }

  // Exit on the Process page ends the program with its worker. A click taken
  // before the page has seen WM_BURN_BEGIN finds Exit still enabled: while
  // the box burns it does nothing; before the burn it cancels, so that no
  // burn can start behind the ended wizard.
  // Exit while the upgrade runs asks first: No keeps it running to its end,
  // Yes cancels and ends the wizard. Once the box burns (even before the page
  // saw WM_BURN_BEGIN, with its buttons still enabled) Exit neither asks nor ends.
  void exitWhileRunning_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("ends");
    QTest::newRow("burning") << int(SessionStep::kBurn) << true << false << false;
    QTest::newRow("sending, answered Yes") << int(SessionStep::kSendChunk) << true << true << true;
    QTest::newRow("sending, answered No") << int(SessionStep::kSendChunk) << false << true << false;
    QTest::newRow("setting the address, answered Yes") << int(SessionStep::kSendAddress) << true << true << true;
  }
  void exitWhileRunning() {
    QFETCH(int, step);
    QFETCH(bool, answer);
    QFETCH(bool, asks);
    QFETCH(bool, ends);
    const bool burning = static_cast<SessionStep>(step) == SessionStep::kBurn;
    Hold hold;
    CUpgradeSheet& sheet = OpenAtTheProcessPage(static_cast<SessionStep>(step), hold);
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached, kWorkerWaitMs);
    QCOMPARE(h_->session().thread_state(), burning ? ThreadState::kBurning : ThreadState::kWorking);
    QVERIFY(h_->ButtonEnabled(res::kIdCancel));

    h_->question_answer = answer;
    sheet.PressButton(res::kIdCancel);
    QCoreApplication::sendPostedEvents();

    QCOMPARE(h_->questions.size(), asks ? 1 : 0);
    if (asks) QCOMPARE(h_->questions.front(), QStringLiteral("The upgrade is still running. Stop it and exit?"));
    QCOMPARE(sheet.Ended(), ends);
    QCOMPARE(h_->session().cancel_requested(), ends);
    hold.released = true;
    QVERIFY(h_->session().WaitForWorker(kWorkerWaitMs));
    // A cancel taken before the burn keeps the box from burning at all.
    QCOMPARE(h_->box().Stats().burns, ends ? 0u : 1u);
    if (!ends) QTRY_COMPARE(h_->boxes, QStringList{QStringLiteral("Upgrade Success!")});
  }

  // Finish and the Connect page's Exit close through the close handling,
  // which saves the settings; Exit on the Select and Process pages does not.
  void waysOut_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("saves");
    QTest::newRow("Exit on Connect") << kConnect << int(res::kIdCancel) << true;
    QTest::newRow("Exit on Select") << kSelect << int(res::kIdCancel) << false;
    QTest::newRow("Finish on Process") << kProcess << int(res::kIdNext) << true;
    QTest::newRow("Exit on Process") << kProcess << int(res::kIdCancel) << false;
  }
  void waysOut() {
    QFETCH(int, page);
    QFETCH(int, button);
    QFETCH(bool, saves);
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(page);
    if (page == kProcess) sheet.PostMessage(tk::MakeMessage(WM_TASK_DONE, 0, 0));
    if (page == kProcess) QTRY_COMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Finish"));
    h_->session().line.port = 7;
    sheet.PressButton(button);
    QTRY_VERIFY(sheet.Ended());
    QCOMPARE(QFile::exists(h_->SettingsFile()), saves);
    if (saves) {
      QFile file(h_->SettingsFile());
      QVERIFY(file.open(QIODevice::ReadOnly));
      QVERIFY(file.readAll().contains("Port=7"));
    }
  }

  // Finish saves the line settings, but a value the wizard could not read
  // keeps its text unless a new one was picked for it.
  void savingKeepsUnreadableValues_data() {
    QTest::addColumn<int>("picked_port");
    QTest::addColumn<QByteArray>("saved");
    const QByteArray file = "[Config]\r\nPort=/dev/pts/3\r\nBaud=abc\r\nParity=odd\r\nMine=1\r\n";
    QTest::newRow("nothing picked") << 0 << file;
    QTest::newRow("port picked") << 4 << QByteArray(file).replace("Port=/dev/pts/3", "Port=4");
  }
  void savingKeepsUnreadableValues() {
    QFETCH(int, picked_port);
    QFETCH(QByteArray, saved);
    h_.reset();  // one harness at a time: each owns the process's settings path
    h_ = std::make_unique<WizardHarness>(
        QStringLiteral("[Config]\r\nPort=/dev/pts/3\r\nBaud=abc\r\nParity=odd\r\nMine=1\r\n"));
    CUpgradeSheet& sheet = h_->Open();
    if (picked_port != 0) h_->session().line.port = picked_port;
    sheet.PressButton(res::kIdCancel);
    QTRY_VERIFY(sheet.Ended());
    QFile file(h_->SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
  }

  // Every way out of the demo removes its folder: Exit on the Connect page
  // (the close handling), Exit during the upgrade, which leaves a cancelled
  // worker behind it, and a TERM or Ctrl-C, which close through the close
  // handling.
  void demoFolderRemovedOnExit_data() {
    QTest::addColumn<bool>("during_upgrade");
    QTest::addColumn<int>("signal");  // 0: the Exit button
    QTest::newRow("Exit on Connect") << false << 0;
    QTest::newRow("Exit during the upgrade") << true << 0;
    QTest::newRow("TERM on Connect") << false << int(SIGTERM);
    QTest::newRow("Ctrl-C on Connect") << false << int(SIGINT);
  }
  void demoFolderRemovedOnExit() {
    QFETCH(bool, during_upgrade);
    QFETCH(int, signal);
    h_.reset();
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray old_temp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const auto demo_folders = [&temp] {
      return QDir(temp.path()).entryList({QStringLiteral("stbupgrade-gui-demo-*")}, QDir::Dirs);
    };
    QStringList boxes;
    QStringList questions;
    tk::SetMessageBoxHook([&boxes](const QString& text) { boxes << text; });
    tk::SetQuestionHook([&questions](const QString& text) {
      questions << text;
      return true;
    });
    tk::SetFileDialogHook(
        [](const tk::FileDialogRequest& request) { return QDir(request.directory).filePath("demo-firmware.bin"); });
    bool folder_while_running = false;
    bool upgrade_running_at_exit = false;
    QTimer::singleShot(0, [&] {
      auto* sheet = dynamic_cast<CUpgradeSheet*>(tkqt::SheetOf(QApplication::activeModalWidget()));
      if (sheet == nullptr) return;
      folder_while_running = demo_folders().size() == 1;
      if (during_upgrade) {
        sheet->PressButton(res::kIdNext);
        if (QTest::qWaitFor([sheet] { return sheet->GetActiveIndex() == kSelect; }, kWorkerWaitMs)) {
          sheet->select_page().SelectRow(0);
          sheet->select_page().OnDblclkChunkList();
          sheet->PressButton(res::kIdNext);
          upgrade_running_at_exit = sheet->session().thread_state() == ThreadState::kWorking;
        }
      }
      if (signal != 0) {
        std::raise(signal);
      } else {
        sheet->PressButton(res::kIdCancel);
      }
    });
    UpgradeAppOptions options;
    options.demo = true;
    const int exit_code = CUpgradeApp(options).InitInstance();

    qputenv("TMPDIR", old_temp);
    tk::SetMessageBoxHook(nullptr);
    tk::SetQuestionHook(nullptr);
    tk::SetFileDialogHook(nullptr);
    tk::SetFileDialogDirectory(QString());
    port_items_clear_added_devices();
    settings_set_path("");
    QCOMPARE(exit_code, EXIT_SUCCESS);
    QVERIFY(folder_while_running);
    QCOMPARE(upgrade_running_at_exit, during_upgrade);
    QCOMPARE(questions.size(), during_upgrade ? 1 : 0);
    QVERIFY(boxes.isEmpty());
    QCOMPARE(demo_folders(), QStringList());
  }

  // A folder named as the settings file used to end the wizard with an
  // uncaught exception; now it says so and ends, leaving the folder alone.
  void aFolderAsSettingsFileEndsWithAMessage() {
    h_.reset();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Upgrade.ini"));
    QVERIFY(QDir().mkdir(path));
    QStringList boxes;
    tk::SetMessageBoxHook([&boxes](const QString& text) { boxes << text; });
    UpgradeAppOptions options;
    options.settings_path = path.toStdString();
    const int exit_code = CUpgradeApp(options).InitInstance();
    tk::SetMessageBoxHook(nullptr);
    settings_set_path("");
    QCOMPARE(exit_code, EXIT_FAILURE);
    QCOMPARE(boxes, QStringList{QStringLiteral("The settings file %1 is a folder, not a file.").arg(path)});
    QVERIFY(QDir(path).isEmpty());
  }

 private:
  struct Hold {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
  };

  // A box with the demo's flash, the demo's newer firmware chosen, Next
  // pressed: the upgrade runs and its worker is held at `step` (before the
  // sheet has the step's message) until released.
  CUpgradeSheet& OpenAtTheProcessPage(SessionStep step, Hold& hold) {
    emu::SampleImage box_image;
    box_image.flash_size = kSmallFlash;  // a short upgrade: each case runs one
    emu::SampleImage file_image = box_image;
    file_image.main_version = "2.0.0";
    file_image.seed = 2;
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(file_image));
    emu::BoxOptions options = SampleBoxOptions(0x31, box_image);
    options.flash = emu::demo_firmware(box_image);
    options.flash_code = emu::flash_code_for_size(kSmallFlash);
    h_->StartBox(options);
    CUpgradeSheet& sheet = h_->Open();
    if (!h_->ConnectToSelectPage()) qFatal("the connect did not reach the Select page");
    h_->file_answers = {firmware};
    sheet.select_page().SelectRow(0);
    sheet.select_page().OnDblclkChunkList();
    h_->HoldWorker(
        [step, &hold](const SessionEvent& event) {
          const auto* reached = std::get_if<StepEvent>(&event);
          if (reached == nullptr || reached->step != step) return false;
          hold.reached = true;
          return true;
        },
        [&hold] { return hold.released.load(); }, WizardHarness::kBeforeTheSheetHasIt);
    sheet.PressButton(res::kIdNext);
    if (sheet.GetActiveIndex() != kProcess) qFatal("the upgrade did not start");
    return sheet;
  }

  std::unique_ptr<WizardHarness> h_;
};

QTEST_MAIN(SheetTest)
#include "sheet_test.moc"
