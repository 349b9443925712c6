// The wizard on a small screen: 1366 x 768 at 200 % scaling leaves 683 x 384
// device-independent pixels (the offscreen platform is given that screen).
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/toolkit/qt/qt_windows.h"
#include "wizard_harness.h"

namespace {

// What the window system takes for the frame and title bar, at most.
constexpr int kFrame = 40;

}  // namespace

class ScreenFitTest : public QObject {
  Q_OBJECT

 private slots:
  void theScreenIsSmall() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    QCOMPARE(screen->availableGeometry().size(), QSize(683, 384));
  }

  void theSheetAndItsButtonsFit() {
    WizardHarness harness;
    CUpgradeSheet& sheet = harness.Open();
    QDialog* window = tkqt::WidgetOf(sheet);
    const QRect room = window->screen()->availableGeometry();
    QVERIFY2(window->width() <= room.width() && window->height() + kFrame <= room.height(),
             qPrintable(QStringLiteral("%1 x %2 in %3 x %4").arg(window->width()).arg(window->height())
                            .arg(room.width()).arg(room.height())));
    for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) {
      const QWidget* button = tkqt::ControlOf(sheet, id);
      QVERIFY(window->rect().contains(button->geometry()));
    }
    // The page's controls shrink with it: the log stays inside the page.
    const QWidget* page = tkqt::WidgetOf(sheet.connect_page());
    QVERIFY(page->rect().contains(tkqt::ControlOf(sheet.connect_page(), res::kIdcLog)->geometry()));
    QVERIFY(window->font().pointSizeF() < QApplication::font().pointSizeF());
  }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
