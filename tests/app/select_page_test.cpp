// The Select page: family detection shown, rows, the file check's verdicts,
// Cancel Select, and the dump variant's rows.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <cstring>

#include "emulator/demo_firmware.h"
#include "session/session.h"
#include "app/toolkit/qt/qt_windows.h"
#include "wizard_harness.h"

namespace {

// Index of the Select page in the sheet: SetActivePage takes it, GetActiveIndex is compared with
// it, and the harness looks up control texts by it.
constexpr int kSelect = 1;

// Fills the field with 0xFF before copying, so the bytes behind the terminator are 0xFF rather
// than zero: "1" becomes '1', 0, 0xFF and so on to the end.
void SetText(char (&field)[kChunkTextSize], const char* text) {
  std::memset(field, 0xFF, kChunkTextSize);
  // The + 1 takes the terminator along. A text of kChunkTextSize characters or more is cut to the
  // field and then has no terminator, so a reader must stop at the field's size.
  const std::size_t n = std::min<std::size_t>(std::strlen(text) + 1, kChunkTextSize);
  std::memcpy(field, text, n);
}

// A box's chunk table: bootloader, main code and a default database.
ChunkList MakeChunkList(const char* boot_version, const char* main_name) {
  ChunkList list;
  list.count = 3;
  const std::uint32_t ids[] = {kChunkIdBootloader, kChunkIdMainCode, kChunkIdDefaultDb};
  const char* names[] = {"bootloader", main_name, "defaultdb"};
  for (int i = 0; i < 3; ++i) {
    list.chunks[i].id = ids[i];
    list.chunks[i].next_offset = 0x10000;
    SetText(list.chunks[i].name, names[i]);
    SetText(list.chunks[i].version, "1");
  }
  // Replaces the "1" the loop gave the bootloader. SetText refills the whole field, so nothing of
  // the earlier text stays behind.
  SetText(list.chunks[0].version, boot_version);
  return list;
}

// Describes a firmware image by the four values these tests vary. An image with the same four
// values as the box's stands for the same firmware; changing one of them sets up a particular
// verdict.
emu::SampleImage Image(const char* boot_version, const char* main_name, std::uint32_t seed, const char* version) {
  emu::SampleImage image;
  image.boot_version = boot_version;
  image.main_name = main_name;
  image.seed = seed;
  image.main_version = version;
  return image;
}

// Bootloader version of the emulated box and, unless a test wants a mismatch, of the files offered
// to it.
constexpr char kBoxBoot[] = "SMT05 v1.00 0001";

}  // namespace

// Drives the Select page in two ways. Tests of rows, menus and dump targets write a chunk table
// straight into the session and activate the page without a box; tests of the file check go
// through ConnectUpgrade and an emulated box. In both, the harness answers the dialogs from
// file_answers and menu_answer and records what was shown in boxes, menus and file_requests, which
// the tests then check.
class SelectPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs init before and cleanup after every test function and every data row, so recorded
  // boxes, menus and file requests start empty and can be counted from zero.
  void init() { h_ = std::make_unique<WizardHarness>(); }
  void cleanup() { h_.reset(); }

  // A row gives the bootloader version, main code name and mode, then the expected first line of
  // the description and the expected row labels in order.
  void familyRows_data() {
    QTest::addColumn<QString>("boot");
    QTest::addColumn<QString>("main");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("description");  // its first line
    QTest::addColumn<QStringList>("rows");
    const QString incompatible = QStringLiteral("You are running incompatible firmware.");
    QTest::newRow("SMT01, any main code") << "SMT01 boot" << "whatever" << 0 << "You are running PelkB series"
                                          << QStringList{"ZOR PelkB firmware"};
    QTest::newRow("SMT03 maincodeC") << "SMT03" << "maincodeC" << 0 << "You are running PelkC series"
                                     << QStringList{"ZOR PelkC firmware"};
    QTest::newRow("SMT03 maincodeB") << "SMT03" << "maincodeB" << 0 << "You are running PelkB DVR series"
                                     << QStringList{"ZOR PelkB DVR firmware"};
    // The three SMT03 rows differ in the ninth character of the main code name: 'C', 'B' or none.
    // With only eight characters no family can be told, yet the page still offers a general
    // firmware row.
    QTest::newRow("SMT03, 8-character main code") << "SMT03" << "maincode" << 0
                                                  << QString::fromUtf8("We can\xC2\xB4t auto detect firmware.")
                                                  << QStringList{"ZOR Pelk firmware"};
    QTest::newRow("SMT05 maincodeE") << "SMT05" << "maincodeE" << 0 << "You are running PelkE series"
                                     << QStringList{"ZOR PelkE firmware"};
    QTest::newRow("SMT06 maincodeE") << "SMT06" << "maincodeE" << 0 << "You are running new PelkE series"
                                     << QStringList{"ZOR new PelkE firmware"};
    QTest::newRow("SMT07 maincodeH") << "SMT07" << "maincodeH" << 0 << "You are running Dravo HD series"
                                     << QStringList{"ZOR new Dravo HD firmware"};
    // A known model with a main code that does not fit it gets its own text, not the incompatible
    // one, but likewise no row to choose.
    QTest::newRow("SMT07, other main code") << "SMT07" << "maincodeE" << 0
                                            << "You are running a firmware of this model that is not recognised."
                                            << QStringList{};
    QTest::newRow("unknown model") << "XYZ99" << "maincodeE" << 0 << incompatible << QStringList{};
    QTest::newRow("dump, SMT05 maincodeE") << "SMT05" << "maincodeE" << 1 << "You are running PelkE series"
                                           << QStringList{"All Chunk", "ZOR PelkE firmware"};
    // The whole-flash row does not depend on the family: it is offered even for an unknown model,
    // where upgrade mode has no row at all.
    QTest::newRow("dump, unknown model") << "XYZ99" << "maincodeE" << 1 << incompatible << QStringList{"All Chunk"};
  }
  void familyRows() {
    QFETCH(QString, boot);
    QFETCH(QString, main);
    QFETCH(int, mode);
    QFETCH(QString, description);
    QFETCH(QStringList, rows);
    // The table and the mode are set before the page is activated, so its texts and rows come from
    // them. The temporary byte arrays last until the end of this statement, and MakeChunkList has
    // copied their text by then.
    h_->session().chunk_list = MakeChunkList(boot.toUtf8().constData(), main.toUtf8().constData());
    h_->session().mode = mode;
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    CPageSelect& page = sheet.select_page();

    const QString shown = tkqt::Item<QPlainTextEdit>(page, res::kIdcDescription)->toPlainText();
    // Section 0 to 0 split at the newline is the first line alone; whatever follows it in the
    // description is not compared.
    QCOMPARE(shown.section(QLatin1Char('\n'), 0, 0), description);
    QVERIFY(!shown.contains(QLatin1Char('\r')));
    QCOMPARE(h_->ControlText(kSelect, res::kIdcOperationLine),
             mode == 0 ? QStringLiteral("Operate: Upgrade") : QStringLiteral("Operate: Dump"));
    QCOMPARE(page.RowCount(), static_cast<int>(rows.size()));
    // Three cases: no rows, no hint; upgrade mode speaks of "the row" and a file to choose; dump
    // mode speaks of "a row" and a file to write.
    const QString hint = rows.isEmpty()  ? QString()
                         : mode == 0     ? QStringLiteral("Double-click the row to choose the firmware file.")
                                         : QStringLiteral("Double-click a row to choose the file to write.");
    QCOMPARE(h_->ControlText(kSelect, res::kIdcFileHint), hint);
    QCOMPARE(h_->ControlText(kSelect, res::kIdcChosenFile), QString());
    for (int row = 0; row < page.RowCount(); ++row) {
      QCOMPARE(page.RowLabel(row), rows[row]);
      QCOMPARE(page.RowImage(row), 0);
      QCOMPARE(page.RowFile(row), QString());
      // The first row carries -1 and a second one 0. In dump mode that is "All Chunk" with -1 and
      // the family row with 0, whose files end up in selections[0] and selections[1].
      QCOMPARE(page.RowData(row), static_cast<std::intptr_t>(row == 0 ? -1 : 0));
    }
    QVERIFY(!h_->ButtonEnabled(res::kIdNext));
    QVERIFY(h_->ButtonEnabled(res::kIdBack));
    QCOMPARE(h_->ButtonText(res::kIdCancel), QStringLiteral("Exit"));
  }

  void nextWithoutFileAsksForOne() {
    h_->session().chunk_list = MakeChunkList("XYZ99", "maincodeE");
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    QCOMPARE(sheet.select_page().RowCount(), 0);
    // Calls the handler directly, since Next is disabled while no file is chosen. It must refuse
    // by itself: one message, the same page, and no work started.
    QCOMPARE(sheet.select_page().OnWizardNext(), tk::kWizardStay);
    QCOMPARE(h_->boxes, QStringList{QStringLiteral("Please select file first!")});
    QCOMPARE(sheet.GetActiveIndex(), kSelect);
    QCOMPARE(static_cast<int>(h_->session().thread_state()), static_cast<int>(ThreadState::kIdle));
  }

  // The file check's verdicts on the family row of a connected box.
  void fileVerdicts_data() {
    QTest::addColumn<QString>("file");  // "newer", "same", "other main code", "other bootloader", "missing", "empty", "cancel"
    // Part of the expected message box text; empty means that no box may appear.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("newer main code") << "newer" << "" << true;
    QTest::newRow("same firmware") << "same" << "" << true;
    QTest::newRow("other main code") << "other main code" << "Wrong firmware" << false;
    QTest::newRow("other bootloader") << "other bootloader" << "Bootloader version not compatible." << false;
    QTest::newRow("file missing") << "missing" << "Cannot open the file." << false;
    QTest::newRow("empty file") << "empty" << "is empty: a firmware file holds at least one chunk." << false;
    // Cancelling is neither accepted nor an error: no file is chosen and no message is shown.
    QTest::newRow("dialog cancelled") << "cancel" << "" << false;
  }
  void fileVerdicts() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(bool, accepted);
    CPageSelect& page = ConnectUpgrade();
    const QString path = FileFor(file);
    // The answer must be queued before the double-click, which asks for the file at once. For
    // "cancel" the path is empty.
    h_->file_answers.push_back(path);
    page.SelectRow(0);
    page.OnDblclkChunkList();

    // The page says where the chosen file is, and how to choose one.
    // (A long path loses its middle on the page; the tooltip holds it whole.)
    const QString shown = h_->ControlText(kSelect, res::kIdcChosenFile);
    QCOMPARE(shown.isEmpty(), !accepted);
    // Only both ends are compared because the middle may be left out: for "newer" the text must
    // start with "File: /" and end with "newer.bin".
    if (accepted) QVERIFY2(shown.startsWith(QStringLiteral("File: /")) && shown.endsWith(file + QStringLiteral(".bin")), qPrintable(shown));
    QCOMPARE(tkqt::Item<QLabel>(page, res::kIdcChosenFile)->toolTip(), accepted ? path : QString());
    QCOMPARE(h_->ControlText(kSelect, res::kIdcFileHint), QStringLiteral("Double-click the row to choose the firmware file."));
    QCOMPARE(h_->boxes.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) QVERIFY2(h_->boxes.constFirst().contains(message), qPrintable(h_->boxes.constFirst()));
    QCOMPARE(page.RowImage(0), accepted ? 1 : 0);
    QCOMPARE(page.RowFile(0), QString());  // the family row shows no path in upgrade mode
    QCOMPARE(h_->ButtonEnabled(res::kIdNext), accepted);
    QCOMPARE(page.any_file_selected(), accepted);
    // Before Next, the page says what Next will do, in the description's place.
    QCOMPARE(tkqt::ControlOf(page, res::kIdcPlan)->isVisibleTo(tkqt::WidgetOf(page)), accepted);
    // isVisibleTo asks whether the control would show if the page did, so the result does not hang
    // on the window being on screen. Plan and description swap: exactly one of them is visible.
    QCOMPARE(tkqt::ControlOf(page, res::kIdcDescription)->isVisibleTo(tkqt::WidgetOf(page)), !accepted);
    const QString plan = h_->ControlText(kSelect, res::kIdcPlan);
    if (accepted) {
      QVERIFY2(plan.startsWith(QStringLiteral("Next writes ")), qPrintable(plan));
      // The plan needs a line of its own for the main code, with a version for the box and one for
      // the file, in the form "maincodeE: send (box 1, file 2)".
      QVERIFY2(QRegularExpression(QStringLiteral("\\nmaincodeE: send \\(box [^,]+, file [^)]+\\)")).match(plan).hasMatch(),
               qPrintable(plan));
      QVERIFY2(!plan.contains(QStringLiteral("unknown")), qPrintable(plan));
    } else {
      QCOMPARE(plan, QString());
    }
    // The whole-firmware row asks for a .bin file to open.
    QCOMPARE(static_cast<int>(h_->file_requests.size()), 1);
    // The dialog is asked for once in every case, even when it is cancelled or the file is refused
    // afterwards.
    QVERIFY(!h_->file_requests[0].save);
    QCOMPARE(h_->file_requests[0].default_suffix, QStringLiteral("bin"));
    // The extra parentheses keep the macro from taking the comma inside the braces as a separator
    // between its arguments.
    QCOMPARE(h_->file_requests[0].name_filters, (QStringList{"other file (*.bin)", "All File (*)"}));
  }

  // A refused file after an accepted one leaves no file behind and says so.
  void refusedFileAfterAcceptedOne() {
    CPageSelect& page = ConnectUpgrade();
    page.SelectRow(0);
    // Answers are used in order: the first double-click gets the good file, the second the one
    // with the wrong main code name.
    h_->file_answers = {FileFor(QStringLiteral("newer")), FileFor(QStringLiteral("other main code"))};
    page.OnDblclkChunkList();
    QCOMPARE(page.RowImage(0), 1);
    page.OnDblclkChunkList();
    QCOMPARE(h_->boxes.size(), 1);
    QVERIFY2(h_->boxes.constFirst().startsWith(QStringLiteral("Wrong firmware\n\n")), qPrintable(h_->boxes.constFirst()));
    // The refusal also drops the earlier good file: the row's mark, the shown path and the Next
    // button all return to the state before any choice.
    QCOMPARE(page.RowImage(0), 0);
    QCOMPARE(h_->ControlText(kSelect, res::kIdcChosenFile), QString());
    QVERIFY(!page.any_file_selected());
    QVERIFY(!h_->ButtonEnabled(res::kIdNext));
  }

  // The box says why beside the check's own text: which chunk, which rule.
  void refusalNamesTheChunkAndTheRule_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::newRow("main code name")
        << "other main code" << "Wrong firmware"
        << "Name: the main code chunk 1 (id 0x01FE0100, \"maincodeE\") is named \"maincodeE\" in the box but "
           "\"maincodeX\" in the file.";
    // This reason stops after the chunk's id, so the rest of the sentence is left unchecked; the
    // main code row above compares its sentence in full.
    QTest::newRow("bootloader family") << "other bootloader" << "Bootloader version not compatible."
                                       << "Version: the bootloader chunk 0 (id 0xE3000010";
  }
  void refusalNamesTheChunkAndTheRule() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    CPageSelect& page = ConnectUpgrade();
    page.SelectRow(0);
    h_->file_answers = {FileFor(kind)};
    page.OnDblclkChunkList();
    QCOMPARE(h_->boxes.size(), 1);
    const QString shown = h_->boxes.constFirst();
    // The check's own text comes first, then a blank line, then the reason.
    QVERIFY2(shown.startsWith(message + QStringLiteral("\n\n")), qPrintable(shown));
    QVERIFY2(shown.contains(reason), qPrintable(shown));
    QCOMPARE(page.RowImage(0), 0);
  }

  void cancelSelectEmptiesTheChunkSlots() {
    CPageSelect& page = ConnectUpgrade();
    page.SelectRow(0);
    h_->file_answers = {FileFor(QStringLiteral("newer"))};
    // Stands for the user's pick in the context menu, so the right-click goes on as if Open File
    // had been clicked.
    h_->menu_answer = res::kCommandOpenFile;
    page.OnRclickChunkList({});
    QCOMPARE(page.RowImage(0), 1);
    QVERIFY(h_->ButtonEnabled(res::kIdNext));

    h_->menu_answer = res::kCommandCancelSelect;
    page.OnRclickChunkList({});
    QCOMPARE(page.RowImage(0), 0);
    QVERIFY(!h_->ButtonEnabled(res::kIdNext));
    // The bound is inclusive because slot 0 comes in addition to one slot per chunk: a table of
    // three chunks means slots 0 to 3.
    for (int slot = 0; slot <= static_cast<int>(h_->session().chunk_list.count); ++slot) {
      QVERIFY(h_->session().selections[slot].path.empty());
    }
    QCOMPARE(static_cast<int>(h_->menus.size()), 2);
    QCOMPARE(h_->menus[0][0].text, QStringLiteral("Open File"));
    QCOMPARE(h_->menus[0][1].text, QStringLiteral("Cancel Select"));
  }

  void rightClickWithoutSelectionShowsNoMenu() {
    h_->session().chunk_list = MakeChunkList("SMT05", "maincodeE");
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    // Row -1 clears the selection. Right-click and double-click must then both do nothing, so
    // neither a menu nor a file dialog is recorded.
    sheet.select_page().SelectRow(-1);
    sheet.select_page().OnRclickChunkList({});
    sheet.select_page().OnDblclkChunkList();
    QVERIFY(h_->menus.empty());
    QVERIFY(h_->file_requests.empty());
  }

  // Dump mode: the whole-flash row and the family row exclude each other.
  void dumpRowsExcludeEachOther() {
    h_->session().chunk_list = MakeChunkList("SMT05", "maincodeE");
    h_->session().mode = kModeDump;
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    CPageSelect& page = sheet.select_page();
    const QString all = h_->FolderPath(QStringLiteral("all.bin"));
    const QString family = h_->FolderPath(QStringLiteral("family.bin"));
    // Points at the session's own slots, so later checks through it see the state after each step.
    FileSelection* chosen = h_->session().selections;

    h_->file_answers = {all};
    page.SelectRow(0);
    page.OnDblclkChunkList();
    QCOMPARE(page.RowFile(0), all);
    QCOMPARE(page.RowImage(0), 1);
    QCOMPARE(QString::fromStdString(chosen[0].path), all);
    QVERIFY(h_->ButtonEnabled(res::kIdNext));
    QVERIFY(h_->file_requests.back().save);

    // While the whole-flash row holds a file the family row takes none.
    page.SelectRow(1);
    page.OnDblclkChunkList();
    // Still one request, the one from the whole-flash row: the family row was turned down before
    // any dialog opened.
    QCOMPARE(static_cast<int>(h_->file_requests.size()), 1);
    QCOMPARE(page.RowFile(1), QString());

    // With the family row's file, choosing the whole flash clears the family row.
    page.SelectRow(0);
    // Emptying the whole-flash row is what lets the family row take a file in the next step.
    page.OnCancelSelect();
    QVERIFY(chosen[0].path.empty());
    QVERIFY(!h_->ButtonEnabled(res::kIdNext));
    // Two answers for two double-clicks: the family row takes the first, the whole-flash row the
    // second.
    h_->file_answers = {family, all};
    page.SelectRow(1);
    page.OnDblclkChunkList();
    QCOMPARE(page.RowFile(1), family);
    QCOMPARE(QString::fromStdString(chosen[1].path), family);
    page.SelectRow(0);
    page.OnDblclkChunkList();
    QCOMPARE(page.RowFile(0), all);
    QCOMPARE(page.RowFile(1), QString());
    QCOMPARE(page.RowImage(1), 0);
    // The slot must be emptied along with the row's text, or the session would still hold a family
    // file the page no longer shows.
    QVERIFY(chosen[1].path.empty());
    QCOMPARE(QString::fromStdString(chosen[0].path), all);
  }

  // Save As follows the dump target rules of the command line: a target
  // that cannot take the dump is refused with the reason, and not chosen.
  void saveAsRefusesATargetThatCannotTakeTheDump_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    QTest::newRow("folder") << "sub" << "%1 is a folder; name a file in it.";
    QTest::newRow("missing folder") << "missing/all.bin" << "The folder %1 does not exist.";
  }
  void saveAsRefusesATargetThatCannotTakeTheDump() {
    QFETCH(QString, name);
    QFETCH(QString, problem);
    // Makes the "folder" case name a folder that exists. Nothing creates "missing", so the other
    // case fails on its parent folder.
    QVERIFY(QDir(h_->FolderPath(QString())).mkdir(QStringLiteral("sub")));
    h_->session().chunk_list = MakeChunkList("SMT05", "maincodeE");
    h_->session().mode = kModeDump;
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    CPageSelect& page = sheet.select_page();
    const QString path = h_->FolderPath(name);

    h_->file_answers = {path};
    page.SelectRow(0);
    page.OnDblclkChunkList();

    // The message names the folder at fault: for "sub" that is the chosen path itself, for
    // "missing/all.bin" it is the path of "missing" without the file name.
    const QString named = name.startsWith(QStringLiteral("missing")) ? h_->FolderPath(QStringLiteral("missing")) : path;
    QCOMPARE(h_->boxes, QStringList{problem.arg(named)});
    QCOMPARE(page.RowFile(0), QString());
    QVERIFY(h_->session().selections[0].path.empty());
    QVERIFY(!h_->ButtonEnabled(res::kIdNext));
  }

  void escapeClosesThroughTheCloseHandling() {
    h_->session().chunk_list = MakeChunkList("SMT05", "maincodeE");
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    // The key goes to the page's widget, not the sheet's, so this also covers Escape reaching the
    // sheet from a page.
    QTest::keyClick(tkqt::WidgetOf(sheet.select_page()), Qt::Key_Escape);
    // Keeps handling events until the sheet has ended or the wait times out, so the closing need
    // not finish within the key press. The settings file is checked only after that.
    QTRY_VERIFY(sheet.Ended());
    QVERIFY(QFile::exists(h_->SettingsFile()));
  }

 private:
  // Starts a box holding version 1.0.0 with seed 1, opens the wizard and connects, so the page's
  // rows come from a real connect. The box must be running before the connect. The returned page
  // belongs to this test's harness and must not be used after cleanup.
  CPageSelect& ConnectUpgrade() {
    box_flash_ = emu::demo_firmware(Image(kBoxBoot, "maincodeE", 1, "1.0.0"));
    emu::BoxOptions options;
    options.protocol_version = 0x31;
    options.flash = box_flash_;
    h_->StartBox(options);
    CUpgradeSheet& sheet = h_->Open();
    // QVERIFY cannot be used here, as it returns without a value from a function that must return
    // a page. qFatal ends the whole test program instead.
    if (!h_->ConnectToSelectPage()) qFatal("the connect did not reach the Select page");
    return sheet.select_page();
  }

  // Turns a kind into the path the file dialog will answer with, writing the file where one is
  // needed. The kind is also the file's name, as in "newer.bin", which fileVerdicts relies on when
  // it checks the shown path.
  QString FileFor(const QString& kind) {
    if (kind == QLatin1String("cancel")) return {};
    if (kind == QLatin1String("missing")) return h_->FolderPath(QStringLiteral("missing.bin"));
    if (kind == QLatin1String("empty")) return h_->WriteFile(QStringLiteral("empty.bin"), {});
    // Starting point for the kinds below, and unchanged for "newer": the box's bootloader and main
    // code name with a higher version and another seed.
    emu::SampleImage image = Image(kBoxBoot, "maincodeE", 2, "2.0.0");
    // Must repeat the values ConnectUpgrade gives the box; if one side changes, this no longer
    // tests the same firmware.
    if (kind == QLatin1String("same")) image = Image(kBoxBoot, "maincodeE", 1, "1.0.0");
    // This kind and the next change a single value each, so the refusal can only come from the
    // rule under test.
    if (kind == QLatin1String("other main code")) image.main_name = "maincodeX";
    if (kind == QLatin1String("other bootloader")) image.boot_version = "SMT06 v1.00 0001";
    return h_->WriteFile(kind + QStringLiteral(".bin"), emu::demo_firmware(image));
  }

  std::unique_ptr<WizardHarness> h_;
  std::vector<std::uint8_t> box_flash_;
};

// Supplies main with a QApplication, which the widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SelectPageTest)
#include "select_page_test.moc"
