// No label of the wizard cuts its text: for each page, in the states that
// put the longest texts into its labels, the room each text needs in the
// label's font is compared with the room the label has.
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/demo_setup.h"
#include "app/page_connect.h"
#include "app/page_select.h"
#include "app/worker_messages.h"
#include "app/toolkit/qt/qt_windows.h"
#include "wizard_harness.h"

namespace {

constexpr int kConnect = 0;
constexpr int kSelect = 1;
constexpr int kProcess = 2;
constexpr int kRoundingPixels = 1;

// Empty when the text fits; otherwise what it needs against what there is.
QString Clipping(const QLabel* label) {
  const QRect room = label->contentsRect();
  const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
  const QFontMetrics metrics = label->fontMetrics();
  QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), INT_MAX / 2), flags, label->text());
  // The leading lies between lines, not below the last one; and the font's
  // height is fractional: a line of 14.4 pixels is measured 15 here and
  // given 14 by the dialog units, without a pixel of ink lost.
  needed.setHeight(needed.height() - std::max(0, metrics.leading()) - kRoundingPixels);
  if (needed.width() <= room.width() && needed.height() <= room.height()) return {};
  return QStringLiteral("\"%1\" needs %2 x %3, has %4 x %5")
      .arg(label->text())
      .arg(needed.width())
      .arg(needed.height())
      .arg(room.width())
      .arg(room.height());
}

// Every label of `parent` that shows a text.
QStringList ClippedLabels(const QWidget* parent) {
  QStringList clipped;
  int checked = 0;
  for (const QLabel* label : parent->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisibleTo(parent)) continue;
    ++checked;
    const QString clipping = Clipping(label);
    if (!clipping.isEmpty()) clipped << clipping;
  }
  if (checked == 0) clipped << QStringLiteral("no label to check");
  return clipped;
}

#define VERIFY_NOTHING_CLIPPED(parent)                            \
  do {                                                             \
    const QStringList clipped = ClippedLabels(parent);             \
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));   \
  } while (false)

void Show(tk::PropertyPage& page, unsigned message, const QString& text) {
  tk::Message shown = tk::MakeMessage(message);
  shown.text = text.toStdString();
  page.PreTranslateMessage(shown);
}

}  // namespace

class LabelsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { h_ = std::make_unique<WizardHarness>(); }
  void cleanup() { h_.reset(); }

  void connectPageAndTheDemoNote() {
    DemoSetup demo;
    std::string error;
    QVERIFY2(demo.Start(h_->session(), &error), error.c_str());
    CUpgradeSheet& sheet = h_->Open();
    // The demo's note with a settings note below it, as the demo shows it.
    sheet.connect_page().SetNote(demo.Note() + "\nThe settings file's Baud value \"abc\" is not a number; 115200 is used.");
    VERIFY_NOTHING_CLIPPED(tkqt::WidgetOf(sheet.connect_page()));
    QVERIFY(tkqt::ControlOf(sheet, res::kIdcFooter) != nullptr);
    QCOMPARE(Clipping(dynamic_cast<QLabel*>(tkqt::ControlOf(sheet, res::kIdcFooter))), QString());

    sheet.PressButton(res::kIdNext);  // connecting: the status line shows the worker's steps
    for (const char* step : {"Please power on your STB.", "Open Serial Port..", "Sync to serial port..",
                             "Get Client protocol version  & chunk"}) {
      Show(sheet.connect_page(), WM_STATUS_LINE, QString::fromUtf8(step));
      VERIFY_NOTHING_CLIPPED(tkqt::WidgetOf(sheet.connect_page()));
    }
  }

  void selectPage_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("upgrade") << int(kModeUpgrade);
    QTest::newRow("dump") << int(kModeDump);
  }
  void selectPage() {
    QFETCH(int, mode);
    h_->session().chunk_list.count = 2;
    std::snprintf(h_->session().chunk_list.chunks[0].version, kChunkTextSize, "SMT03 v1.00");
    std::snprintf(h_->session().chunk_list.chunks[1].name, kChunkTextSize, "maincodeB");
    h_->session().mode = mode;
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kSelect);
    VERIFY_NOTHING_CLIPPED(tkqt::WidgetOf(sheet.select_page()));

    // A path far longer than the page is wide.
    const QString deep = h_->FolderPath(QStringLiteral("a-folder-with-a-long-name/") .repeated(8) + QStringLiteral("firmware.bin"));
    h_->session().selections[1].path = deep.toStdString();
    CPageSelect& page = sheet.select_page();
    page.SelectRow(mode == kModeDump ? 1 : 0);
    page.mark_row(mode == kModeDump ? 1 : 0, true);
    const auto* chosen = tkqt::Item<QLabel>(page, res::kIdcChosenFile);
    QVERIFY(chosen->text().startsWith(QStringLiteral("File: ")));
    QVERIFY(chosen->text().endsWith(QStringLiteral("firmware.bin")));
    QCOMPARE(chosen->toolTip(), deep);
    VERIFY_NOTHING_CLIPPED(tkqt::WidgetOf(page));
  }

  void processPage() {
    CUpgradeSheet& sheet = h_->Open();
    sheet.SetActivePage(kProcess);
    CPageProcess& page = sheet.process_page();
    for (const char* step : {"Send Address..", "Download Chunk:maincodeE", "Move Chunk:defaultdb",
                             "Burn Flash, DO NOT power off!", "Rebooting", "Dump All Chunk"}) {
      Show(page, WM_STATUS_LINE, QString::fromUtf8(step));
      VERIFY_NOTHING_CLIPPED(tkqt::WidgetOf(page));
    }
    tk::Message full = tk::MakeMessage(WM_PROGRESS, 100);
    page.PreTranslateMessage(full);
    QCOMPARE(h_->ControlText(kProcess, res::kIdcPercent), QStringLiteral("100%"));
    VERIFY_NOTHING_CLIPPED(tkqt::WidgetOf(page));
  }

 private:
  std::unique_ptr<WizardHarness> h_;
};

QTEST_MAIN(LabelsTest)
#include "labels_test.moc"
