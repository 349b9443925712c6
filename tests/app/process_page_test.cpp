// The Process page: whole upgrades and dumps against a virtual box, Cancel,
// the locked wizard while burning, progress, the result box and Restart.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <variant>

#include "app/toolkit/qt/log_view.h"
#include "emulator/demo_firmware.h"
#include "app/worker_messages.h"
#include "session/session.h"
#include "app/toolkit/qt/qt_windows.h"
#include "wizard_harness.h"

namespace {

// Positions of the pages in the sheet, as GetActiveIndex() returns them and SetActivePage() and
// GetPage() take them. The Select page lies between these two, at 1.
constexpr int kConnect = 0;
constexpr int kProcess = 2;

// The box starts from seed 1 and version 1.0.0, while the files to send are built from seed 2 and
// version 2.0.0. Equal arguments must give equal bytes, because upgrade() builds the old flash
// separately from the one it hands to the box.
emu::SampleImage Image(std::uint32_t seed, const char* version) {
  emu::SampleImage image;
  image.seed = seed;
  image.main_version = version;
  return image;
}

emu::BoxOptions BoxWith(std::uint32_t protocol_version) {
  emu::BoxOptions options;
  options.protocol_version = protocol_version;
  options.flash = emu::demo_firmware(Image(1, "1.0.0"));
  return options;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Callers compare
// the result with a flash image, so a missing dump or backup shows up as a mismatch.
std::vector<std::uint8_t> ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

// The lines of the log in order, `wanted` among them in this order.
// The texts of the status lines among the messages.
QStringList StatusLines(std::vector<WorkerMessage>::const_iterator from, std::vector<WorkerMessage>::const_iterator to) {
  // The range is half open. Passing the connect's completion as `to` leaves that message out, and
  // starting one past it begins the next run cleanly.
  QStringList lines;
  for (; from != to; ++from) {
    if (from->message == WM_STATUS_LINE) lines << QString::fromStdString(from->text);
  }
  return lines;
}

// Each search starts behind the previous match, so other text may lie between the wanted pieces,
// but a piece listed twice must occur twice. With the log "a b a" and {"a", "a"} the first match
// is at 0, the search resumes at 1 and finds the second at 2. Pieces match anywhere in a line, and
// an empty list is in order.
bool InOrder(const QString& log, const QStringList& wanted) {
  qsizetype at = 0;
  for (const QString& line : wanted) {
    at = log.indexOf(line, at);
    if (at < 0) return false;
    at += line.size();
  }
  return true;
}

}  // namespace

// Two kinds of test share this class. Whole runs start a virtual box, open the sheet, connect,
// choose a file and press Next, then let the worker's messages arrive while a QTRY macro runs the
// event loop. The others open the sheet without a box and post the worker's messages themselves,
// which reaches results and texts directly. Qt Test calls each private slot as a test, and a slot
// ending in _data supplies its rows.
class ProcessPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and each data row, so boxes shown, queued file answers and
  // session state never carry over. The matching cleanup() also runs after a test that returned
  // early on a failed check.
  void init() { h_ = std::make_unique<WizardHarness>(); }
  void cleanup() { h_.reset(); }

  void upgrade_data() {
    QTest::addColumn<uint>("protocol");
    // The type streamed into a row must be exactly the column's type, hence the u suffix on the
    // values below, and QFETCH must name the same type.
    QTest::newRow("packet generation 3.1") << 0x31u;
    QTest::newRow("raw generation 2.1") << 0x21u;
  }
  void upgrade() {
    QFETCH(uint, protocol);
    const std::vector<std::uint8_t> old_flash = BoxWith(protocol).flash;
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    h_->StartBox(BoxWith(protocol));
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    sheet.PressButton(res::kIdNext);
    QCOMPARE(sheet.GetActiveIndex(), kProcess);
    // During a run the Next button serves as Cancel, so pressing kIdNext a second time asks the
    // worker to stop.
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Cancel"));

    // The macro keeps the event loop running while it waits, which is what lets the posted worker
    // messages reach the sheet. Comparing the whole list also demands that no other box came
    // first.
    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes, QStringList{QStringLiteral("Upgrade Success!")}, kWorkerWaitMs);
    QCOMPARE(h_->ButtonText(res::kIdBack), QStringLiteral("Restart"));
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Finish"));
    QCOMPARE(h_->ButtonText(res::kIdCancel), QStringLiteral("Exit"));
    for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) QVERIFY(h_->ButtonEnabled(id));
    // The heading says the result, not the last step.
    QCOMPARE(h_->ControlText(kProcess, res::kIdcOperationLine), QStringLiteral("Upgrade Success!"));
    QVERIFY(tkqt::ControlOf(sheet.process_page(), res::kIdcResult)->isVisible());
    // The duration differs from run to run, so only the form is checked. "Time taken: 0 s" passes
    // too.
    QVERIFY2(QRegularExpression(QStringLiteral("^Time taken: \\d+ s$")).match(h_->ControlText(kProcess, res::kIdcResult)).hasMatch(),
             qPrintable(h_->ControlText(kProcess, res::kIdcResult)));
    const auto* bar = tkqt::Item<QProgressBar>(sheet.process_page(), res::kIdcProgress);
    // The bar need not end at 100 here. What counts is that it moved and that the label beside it
    // shows the same number.
    QVERIFY(bar->value() > 0);
    QCOMPARE(h_->ControlText(kProcess, res::kIdcPercent), QString::number(bar->value()) + QLatin1Char('%'));

    const QString log = h_->Log(kProcess)->Text();
    // A selection of the steps is enough here, since InOrder() skips what lies between, such as
    // "Download Chunk:defaultdb". The complete list is compared in
    // messagesOfAConnectAndAnUpgradeInOrder().
    QVERIFY2(InOrder(log, {"Reconnecting; the box stays in its bootloader: do not power it off.", "Open Serial Port..",
                           "Sync to serial port..", "Send Address..",
                           "Move Chunk:bootloader", "Download Chunk:maincodeE", "Burn Flash, DO NOT power off!",
                           "Rebooting"}),
             qPrintable(log));
    // The box waits in its bootloader since the connect: nobody is asked to power it on again.
    QVERIFY2(!log.contains(QStringLiteral("power on")), qPrintable(log));
    ExpectFlashUpgraded(old_flash, ReadFile(firmware));
  }

  // What the wizard makes of a whole run's events: the connect's messages
  // end in its completion; the upgrade's status lines come in the order of
  // its steps, progress only within the steps that move bytes (and the
  // bar's reset before the burn), the burn's message right after its status
  // line, and the completion last.
  void messagesOfAConnectAndAnUpgradeInOrder() {
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    h_->StartBox(BoxWith(0x31));
    CUpgradeSheet& sheet = h_->Open();
    // Recording has to start before the connect, or the first status lines compared below would be
    // missing.
    h_->RecordWorkerMessages();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes, QStringList{QStringLiteral("Upgrade Success!")}, kWorkerWaitMs);

    const std::vector<WorkerMessage> messages = h_->RecordedMessages();
    const auto connect_done = std::find_if(messages.begin(), messages.end(),
                                           [](const WorkerMessage& m) { return m.message == WM_CONNECT_DONE; });
    QVERIFY(connect_done != messages.end());
    // The two completions count in opposite ways: a successful connect carries 1 in wparam, while
    // a successful task carries 0 in WM_TASK_DONE.
    QCOMPARE(connect_done->wparam, std::intptr_t{1});
    QCOMPARE(StatusLines(messages.begin(), connect_done),
             (QStringList{"Please power on your STB.", "Open Serial Port..", "Sync to serial port..",
                          "Get Client protocol version  & chunk"}));

    // Valid because connect_done was checked against end(). It also makes `m - 1` in the loop
    // below valid from the first step, where it points at the connect's completion.
    const auto work = connect_done + 1;
    QVERIFY(work != messages.end());
    QCOMPARE(messages.back().message, WM_TASK_DONE);
    QCOMPARE(messages.back().wparam, std::intptr_t{0});
    QCOMPARE(messages.back().lparam, std::intptr_t{0});
    // An exact list, so an extra, missing or swapped step fails. Chunks are handled in flash
    // order, with sent and moved ones mixed: two are downloaded and three are moved.
    QCOMPARE(StatusLines(work, messages.end()),
             (QStringList{"Reconnecting; the box stays in its bootloader: do not power it off.", "Open Serial Port..",
                          "Sync to serial port..", "Send Address..",
                          "Move Chunk:bootloader", "Download Chunk:maincodeE", "Download Chunk:defaultdb",
                          "Move Chunk:logo", "Move Chunk:userdb", "Burn Flash, DO NOT power off!", "Rebooting"}));
    QString status;
    int burn_begins = 0;
    for (auto m = work; m != messages.end(); ++m) {
      if (m->message == WM_STATUS_LINE) status = QString::fromStdString(m->text);
      // A connect completion anywhere in this stretch fails, and so does a task completion that is
      // not the very last message.
      if (m->message == WM_CONNECT_DONE || (m->message == WM_TASK_DONE && m + 1 != messages.end())) {
        QFAIL("a second completion");
      }
      if (m->message == WM_BURN_BEGIN) {
        ++burn_begins;
        QCOMPARE((m - 1)->message, WM_STATUS_LINE);
        QCOMPARE(QString::fromStdString((m - 1)->text), QStringLiteral("Burn Flash, DO NOT power off!"));
      }
      if (m->message == WM_PROGRESS) {
        // The bar goes back to 0 right before the burn's status line.
        const bool burn_reset = m->wparam == 0 && m + 1 != messages.end() && (m + 1)->message == WM_STATUS_LINE &&
                                (m + 1)->text == "Burn Flash, DO NOT power off!";
        // Progress is accepted in three situations: under a download's status line, at any time
        // after the burn began, or as the single reset. The reset needs its own rule because
        // `status` still names the step before the burn, here "Move Chunk:userdb", when the 0
        // arrives.
        QVERIFY2(status.startsWith(QStringLiteral("Download Chunk:")) || burn_begins == 1 || burn_reset,
                 qPrintable(status));
        QVERIFY(m->wparam >= 0 && m->wparam <= 100);
      }
    }
    QCOMPARE(burn_begins, 1);
  }

  void cancelDuringTransferReturnsToConnect() {
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    emu::BoxOptions paced = BoxWith(0x31);
    // The line is paced so that the transfer is still under way when Cancel is pressed.
    paced.line_baud = 115200;
    h_->StartBox(paced);
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    sheet.PressButton(res::kIdNext);
    // Waiting for the heading makes sure that Cancel falls into a transfer and not into the
    // reconnect before it.
    QTRY_VERIFY_WITH_TIMEOUT(h_->ControlText(kProcess, res::kIdcOperationLine).startsWith(QStringLiteral("Download Chunk:")),
                             kWorkerWaitMs);
    sheet.PressButton(res::kIdNext);  // Cancel
    QTRY_COMPARE_WITH_TIMEOUT(sheet.GetActiveIndex(), kConnect, kWorkerWaitMs);
    QVERIFY(h_->boxes.isEmpty());
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"));
    QCOMPARE(h_->ControlText(kConnect, res::kIdcStatusLine), QStringLiteral("Power off your STB"));
    QVERIFY(h_->Log(kProcess)->Text().trimmed().endsWith(QStringLiteral("User canceled the operate")));
    QCOMPARE(h_->box().Stats().burns, 0u);
    // The Connect page says what became of the box; the next Connect takes the note away.
    QVERIFY(tkqt::ControlOf(sheet.connect_page(), res::kIdcCancelledNote)->isVisible());
    QCOMPARE(h_->ControlText(kConnect, res::kIdcCancelledNote),
             QStringLiteral("Upgrade cancelled: nothing was written to the box, which keeps its firmware."));
    // Checked without waiting: the note must be gone by the time the press returns, not when the
    // new connect ends.
    sheet.PressButton(res::kIdNext);
    QVERIFY(!tkqt::ControlOf(sheet.connect_page(), res::kIdcCancelledNote)->isVisible());
  }

  void burningLocksTheWizardUntilTheEnd() {
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    emu::BoxOptions slow_burn = BoxWith(0x31);
    slow_burn.burn_report_interval_ms = 100;  // about three seconds of burning
    h_->StartBox(slow_burn);
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    sheet.PressButton(res::kIdNext);
    // While data is transferred Next stays enabled as Cancel, so its being disabled is the sign
    // that the burn has begun.
    QTRY_VERIFY_WITH_TIMEOUT(!h_->ButtonEnabled(res::kIdNext), kWorkerWaitMs);
    QVERIFY(!h_->ButtonEnabled(res::kIdBack));
    QVERIFY(!h_->ButtonEnabled(res::kIdCancel));

    // Every way out is tried in turn: Escape, closing the window, and both buttons although they
    // are disabled. close() returns false when the window refuses.
    QTest::keyClick(tkqt::WidgetOf(sheet.process_page()), Qt::Key_Escape);
    QVERIFY(!tkqt::WidgetOf(sheet)->close());
    sheet.PressButton(res::kIdNext);
    sheet.PressButton(res::kIdCancel);
    // Delivers whatever the key and the presses may have posted. Without this, an end of the sheet
    // still waiting in the queue would escape the check that follows.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!sheet.Ended());
    QVERIFY(h_->boxes.isEmpty());  // still burning
    QTRY_COMPARE(static_cast<int>(h_->session().thread_state()), static_cast<int>(ThreadState::kBurning));

    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes, QStringList{QStringLiteral("Upgrade Success!")}, kWorkerWaitMs);
    QVERIFY(!sheet.Ended());
    for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) QVERIFY(h_->ButtonEnabled(id));
  }

  // Escape while the last chunk is moved: the cancel is honoured before the
  // burn, so nothing is burnt and the close waits only for a worker that
  // ends at once. A burn after the cancel would outlast the close's wait.
  void escapeDuringTheLastMoveBurnsNothing() {
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    emu::BoxOptions slow_burn = BoxWith(0x31);
    slow_burn.burn_report_interval_ms = 2000;  // eight reports: longer than the close's wait
    const std::vector<std::uint8_t> old_flash = slow_burn.flash;
    h_->StartBox(slow_burn);
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    // Chunks count from 0, but chunk i has its selection in slot i + 1. With the five chunks of
    // this image `last` is 4, its selection is slot 5, and the awaited line is "Move
    // Chunk:userdb".
    const int last = static_cast<int>(h_->session().chunk_list.count) - 1;
    QVERIFY(h_->session().selections[last + 1].path.empty());  // the last chunk is moved
    const std::string last_move = "Move Chunk:" + chunk_text(h_->session().chunk_list.chunks[last].name);
    // The worker holds after announcing the last move until the close has
    // asked it to stop, so the Escape certainly falls into the move.
    Session& session = h_->session();
    // The first function picks the event to stop at, and the second says when to go on. The sheet
    // must have the event before the worker is held, since the test waits for the heading to show
    // this move while the worker stands still.
    h_->HoldWorker(
        [last_move](const SessionEvent& event) {
          const auto* status = std::get_if<StatusEvent>(&event);
          return status != nullptr && status->text == last_move;
        },
        [&session] { return session.cancel_requested(); }, WizardHarness::kAfterTheSheetHasIt);

    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->ControlText(kProcess, res::kIdcOperationLine), QString::fromStdString(last_move),
                              kWorkerWaitMs);
    QTest::keyClick(tkqt::WidgetOf(sheet.process_page()), Qt::Key_Escape);

    QTRY_VERIFY_WITH_TIMEOUT(sheet.Ended(), kWorkerWaitMs);
    // A wait of zero: the worker must already be finished when the sheet has ended, not merely
    // about to finish.
    QVERIFY(h_->session().WaitForWorker(0));
    QCOMPARE(h_->box().Stats().burns, 0u);
    const std::vector<std::uint8_t> flash = h_->box().Flash();
    // The flash may be longer than the image it was given, so only the image's length is compared.
    // The size check comes first because this form of std::equal does not look at the end of its
    // second range.
    QVERIFY(flash.size() >= old_flash.size());
    QVERIFY(std::equal(old_flash.begin(), old_flash.end(), flash.begin()));
    QVERIFY(h_->boxes.isEmpty());
  }

  void frozenBurnLeavesTheResultUnknown() {
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    emu::BoxOptions frozen = BoxWith(0x21);
    frozen.faults.freeze_on_command = "burn";  // burns, but never answers again
    h_->StartBox(frozen);
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    sheet.PressButton(res::kIdNext);

    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes.size(), 1, kWorkerWaitMs);
    QCOMPARE(h_->boxes.front(), QStringLiteral("Upgrade Error\nThe box stopped answering during the burn: the result is "
                                               "unknown! Do not power off; wait, then run info to see what the box "
                                               "reports."));
    // Unlike a normal end, the heading keeps the warning and is not replaced by the result, so the
    // instruction not to power off stays in view.
    QCOMPARE(h_->ControlText(kProcess, res::kIdcOperationLine),
             QStringLiteral("Burn result unknown, not rebooting: DO NOT power off!"));
    // The result is on the page too, below the warning that stays the heading.
    QVERIFY2(h_->ControlText(kProcess, res::kIdcResult).startsWith(QStringLiteral("Upgrade Error: ")),
             qPrintable(h_->ControlText(kProcess, res::kIdcResult)));
    const QString log = h_->Log(kProcess)->Text();
    QVERIFY2(log.trimmed().endsWith(QStringLiteral("The box stopped answering during the burn: the result is unknown! Do "
                                                   "not power off; wait, then run info to see what the box reports.")),
             qPrintable(log));
    // Checked on both sides: the wizard announces no reboot, and the box has counted none.
    QVERIFY(!log.contains(QStringLiteral("Rebooting")));
    QCOMPARE(h_->box().Stats().reboots, 0u);
  }

  void dumpWritesTheWholeFlash() {
    h_->StartBox(BoxWith(0x31));
    CUpgradeSheet& sheet = h_->Open();
    // The selector's index is also the mode, so its entries must stay in the order of the kMode
    // values. It is set before connecting, as the Select page's rows depend on it.
    tkqt::Item<QComboBox>(*sheet.GetPage(kConnect), res::kIdcOperationSelector)->setCurrentIndex(kModeDump);
    QVERIFY(h_->ConnectToSelectPage());
    CPageSelect& page = sheet.select_page();
    QCOMPARE(page.RowLabel(0), QStringLiteral("All Chunk"));
    QCOMPARE(page.RowLabel(1), QStringLiteral("ZOR PelkE firmware"));
    const QString dump = h_->FolderPath(QStringLiteral("flash.bin"));
    // The answer must be queued before the double click, which asks for the file and has stored it
    // in the row by the time it returns.
    h_->file_answers = {dump};
    page.SelectRow(1);
    page.OnDblclkChunkList();
    QCOMPARE(page.RowFile(1), dump);
    sheet.PressButton(res::kIdNext);
    QTRY_COMPARE_WITH_TIMEOUT(h_->boxes, QStringList{QStringLiteral("Dump Success!")}, kWorkerWaitMs);
    QCOMPARE(h_->ControlText(kProcess, res::kIdcOperationLine), QStringLiteral("Dump All Chunk"));
    const std::vector<std::uint8_t> flash = h_->box().Flash();
    QVERIFY(ReadFile(dump) == flash);
  }

  // "Back up the box first": the whole flash is read into the chosen file,
  // then the upgrade runs; a backup that fails starts no upgrade.
  void backupFirst_data() {
    QTest::addColumn<QString>("fault");  // the command the box freezes on; empty: none
    QTest::newRow("backup, then upgrade") << "";
    QTest::newRow("backup fails") << "dump";
  }
  void backupFirst() {
    QFETCH(QString, fault);
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    emu::BoxOptions options = BoxWith(0x31);
    options.faults.freeze_on_command = fault.toStdString();
    h_->StartBox(options);
    // Taken before the run, because a successful upgrade replaces this content and the backup must
    // hold the earlier one.
    const std::vector<std::uint8_t> old_flash = h_->box().Flash();
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    auto* backup_box = tkqt::Item<QCheckBox>(sheet.select_page(), res::kIdcBackupFirst);
    QVERIFY(backup_box != nullptr && backup_box->isVisible());
    backup_box->setChecked(true);
    const QString backup = h_->FolderPath(QStringLiteral("backup.bin"));
    // Replaces the answer that ChooseFamilyFile() queued. Pressing Next asks for the backup's
    // target, and the last request must be one for saving.
    h_->file_answers = {backup};
    sheet.PressButton(res::kIdNext);
    QCOMPARE(sheet.GetActiveIndex(), kProcess);
    QVERIFY(h_->file_requests.back().save);

    if (fault.isEmpty()) {
      QTRY_COMPARE_WITH_TIMEOUT(h_->boxes, QStringList{QStringLiteral("Upgrade Success!")}, kWorkerWaitMs);
      // Equality with the old flash shows that the backup was read before the burn. A copy made
      // afterwards would hold the new main code.
      QVERIFY2(ReadFile(backup) == old_flash, qPrintable(h_->Log(kProcess)->Text()));
      QVERIFY2(InOrder(h_->Log(kProcess)->Text(), {"The flash is backed up in " + backup + "; the upgrade starts.",
                                                   "Burn Flash, DO NOT power off!"}),
               qPrintable(h_->Log(kProcess)->Text()));
      QCOMPARE(h_->box().Stats().burns, 1u);
    } else {
      // The wait is doubled because the failure is known only once the worker gives up on a box
      // that has stopped answering.
      QTRY_COMPARE_WITH_TIMEOUT(h_->boxes.size(), 1, kWorkerWaitMs * 2);
      QVERIFY2(h_->boxes.front().startsWith(QStringLiteral("Upgrade Error\nBackup failed: the upgrade was not started")),
               qPrintable(h_->boxes.front()));
      // A failed backup must not leave a partial file that could be taken for a complete one.
      QVERIFY(!QFile::exists(backup));
      QCOMPARE(h_->box().Stats().burns, 0u);
      QVERIFY(h_->box().Flash() == old_flash);
    }
    // Holds for both rows: reading the flash for the backup must not leave the session in dump
    // mode, on which the result texts depend.
    QCOMPARE(h_->session().mode, kModeUpgrade);
  }

  // A backup file the dump rules refuse keeps the wizard on the Select page with the reason.
  void backupTargetRefused() {
    const QString firmware = h_->WriteFile(QStringLiteral("new.bin"), emu::demo_firmware(Image(2, "2.0.0")));
    h_->StartBox(BoxWith(0x31));
    CUpgradeSheet& sheet = h_->Open();
    QVERIFY(h_->ConnectToSelectPage());
    ChooseFamilyFile(firmware);
    tkqt::Item<QCheckBox>(sheet.select_page(), res::kIdcBackupFirst)->setChecked(true);
    // The folder does not exist, so the target is refused during the press itself. That is why the
    // checks below need no waiting and the worker is still idle.
    h_->file_answers = {h_->FolderPath(QStringLiteral("no/such/folder/backup.bin"))};
    sheet.PressButton(res::kIdNext);
    QCOMPARE(sheet.GetActiveIndex(), 1);
    QCOMPARE(h_->boxes.size(), 1);
    QCOMPARE(h_->session().thread_state(), ThreadState::kIdle);
    QCOMPARE(h_->session().mode, kModeUpgrade);
    // The refusal costs the user only the backup's name; the firmware already chosen stays
    // selected.
    QVERIFY(!h_->session().selections[1].path.empty() || !h_->session().selections[2].path.empty());
  }

  void progress_data() {
    QTest::addColumn<int>("percent");
    QTest::newRow("0") << 0;
    QTest::newRow("57") << 57;
    QTest::newRow("100") << 100;
  }
  void progress() {
    QFETCH(int, percent);
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kProcess);
    // Moves the bar away from its start first, so that the row for 0 proves a real change and not
    // just the initial state.
    sheet.PostMessage(tk::MakeMessage(WM_PROGRESS, 33));
    sheet.PostMessage(tk::MakeMessage(WM_PROGRESS, percent));
    const QString label = QString::number(percent) + QLatin1Char('%');
    QTRY_COMPARE(h_->ControlText(kProcess, res::kIdcPercent), label);
    QCOMPARE(tkqt::Item<QProgressBar>(sheet.process_page(), res::kIdcProgress)->value(), percent);
  }

  // Status lines and log texts, as each page writes them.
  void logForms_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("log");
    // Both rows get the same three messages. The Connect page leaves an empty line before the
    // error and ends with a line break, while the Process page does neither. In both, the "\r\n"
    // in front of the error shows up as a plain "\n".
    QTest::newRow("Connect page") << kConnect << "Step one\n\n->Error:x\nStep two\n";
    QTest::newRow("Process page") << kProcess << "Step one\n->Error:x\nStep two";
  }
  void logForms() {
    QFETCH(int, page);
    QFETCH(QString, log);
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(page);
    const struct {
      unsigned id;
      const char* text;
    } messages[] = {{WM_STATUS_LINE, "Step one"}, {WM_LOG_TEXT, "\r\n->Error:x"}, {WM_STATUS_LINE, "Step two"}};
    for (const auto& m : messages) {
      WorkerMessage message;
      message.message = m.id;
      message.text = m.text;
      sheet.PostMessage(message);
    }
    const int status_id = page == kConnect ? res::kIdcStatusLine : res::kIdcOperationLine;
    // Messages are handled in the order they were posted, so once the last one shows, the two
    // before it are in the log as well.
    QTRY_COMPARE(h_->ControlText(page, status_id), QStringLiteral("Step two"));
    QCOMPARE(h_->Log(page)->Text(), log);
  }

  void result_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("box");
    QTest::newRow("upgrade succeeded") << 0 << 0 << "Upgrade Success!";
    QTest::newRow("upgrade failed") << 0 << 1 << "Upgrade Error";
    QTest::newRow("dump succeeded") << 1 << 0 << "Dump Success!";
    QTest::newRow("dump failed") << 1 << 1 << "Dump Error";
  }
  void result() {
    QFETCH(int, mode);
    QFETCH(int, failed);
    QFETCH(QString, box);
    CUpgradeSheet& sheet = h_->Open();
    // The completion message does not say what kind of run ended. The box's title comes from the
    // session's mode, which therefore has to be set before the message is handled.
    h_->session().mode = mode;
    sheet.SetActivePage(kProcess);
    sheet.PostMessage(tk::MakeMessage(WM_TASK_DONE, failed, 0));
    // With no error text in the session the box is the bare title. In
    // frozenBurnLeavesTheResultUnknown() the reason follows it after a line break.
    QTRY_COMPARE(h_->boxes, QStringList{box});
    QCOMPARE(sheet.GetActiveIndex(), kProcess);
    QCOMPARE(h_->ButtonText(res::kIdBack), QStringLiteral("Restart"));
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Finish"));
    for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) QVERIFY(h_->ButtonEnabled(id));
  }

  void cancelledRunShowsNoBox() {
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kProcess);
    // The second value marks a cancelled run. With 1 and 0, as in result(), the failure gets a box
    // and the page stays; with 1 and 1 the wizard goes back to Connect in silence.
    sheet.PostMessage(tk::MakeMessage(WM_TASK_DONE, 1, 1));
    QTRY_COMPARE(sheet.GetActiveIndex(), kConnect);
    // Gives a late box the chance to appear before its absence is checked.
    QCoreApplication::sendPostedEvents();
    QVERIFY(h_->boxes.isEmpty());
  }

  void restartGoesBackToConnect() {
    // The device is never opened in this test; it only puts an entry into the port list, whose
    // selection has to survive the restart.
    h_->UseDevice("/nonexistent/ttyTEST", "Test box");
    CUpgradeSheet& sheet = h_->Open();
    auto* ports = tkqt::Item<QComboBox>(*sheet.GetPage(kConnect), res::kIdcPortList);
    const QString port = ports->currentText();
    sheet.SetActivePage(kProcess);
    sheet.PostMessage(tk::MakeMessage(WM_TASK_DONE, 0, 0));
    QTRY_COMPARE(h_->ButtonText(res::kIdBack), QStringLiteral("Restart"));
    sheet.PressButton(res::kIdBack);
    QCOMPARE(sheet.GetActiveIndex(), kConnect);
    QCOMPARE(h_->ControlText(kConnect, res::kIdcStatusLine), QStringLiteral("Power off your STB"));
    QVERIFY(!h_->Log(kConnect)->isVisible());
    QCOMPARE(h_->ButtonText(res::kIdNext), QStringLiteral("Connect"));
    QCOMPARE(ports->currentText(), port);
  }

 private:
  // Needs the Select page to be active. It replaces any queued file answers with this one, and
  // Next being enabled shows that the page accepted the file. A failed check returns from this
  // helper only, so the calling test runs on although it is marked as failed.
  void ChooseFamilyFile(const QString& path) {
    CPageSelect& page = h_->sheet().select_page();
    h_->file_answers = {path};
    page.SelectRow(0);
    page.OnDblclkChunkList();
    QVERIFY(h_->ButtonEnabled(res::kIdNext));
  }

  // Chunks with a file carry the file's bytes, the others the box's old ones.
  void ExpectFlashUpgraded(const std::vector<std::uint8_t>& old_flash, const std::vector<std::uint8_t>& file) {
    // Walks the chunks in flash order, with `at` as the running start of each. If the first spans
    // 100 bytes and the second 50, the second is compared at 100 to 149 and `at` ends at 150.
    const std::vector<std::uint8_t> flash = h_->box().Flash();
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < h_->session().chunk_list.count; ++i) {
      const ChunkInfo& chunk = h_->session().chunk_list.chunks[i];
      const std::uint32_t span = chunk_flash_size(chunk);
      const FileSelection& slot = h_->session().selections[i + 1];
      const bool sent = !slot.path.empty();
      // A sent chunk is looked up at its own offset in the file, which need not equal its place in
      // the flash. A moved chunk keeps its place, so the same `at` serves the old and the new
      // flash.
      const std::uint8_t* expected = sent ? file.data() + slot.file_offset : old_flash.data() + at;
      QVERIFY(at + span <= flash.size());
      QVERIFY2(std::equal(flash.begin() + at, flash.begin() + at + span, expected),
               qPrintable(QStringLiteral("chunk %1 (%2)").arg(i).arg(sent ? "sent" : "moved")));
      at += span;
    }
    // Without this the loop would also pass if no file had been assigned and every chunk were
    // simply the old one. Slot 2 belongs to chunk 1, maincodeE.
    QVERIFY(!h_->session().selections[2].path.empty());  // the main code was sent
  }

  std::unique_ptr<WizardHarness> h_;
};

// Supplies main() with the application object that the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ProcessPageTest)
#include "process_page_test.moc"
