// The Win32 toolkit on the wizard's own templates: controls reached by id
// (text, enable, show, check, drop-down items, list rows with their images
// and data, progress, the log), the sheet's buttons, the resource strings,
// values set before the window exists, posting from another thread, and the
// scripted answers in place of the modal dialogs. Needs a display (Wine on
// Xvfb in wine_gui_test.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/resource_ids.h"
#include "app/toolkit/app_dialogs.h"
#include "app/toolkit/win32/win32_windows.h"
#include "app/toolkit/wizard_sheet.h"

namespace {

// The longest any one PumpUntil call waits, so a condition that never comes true fails its test
// instead of hanging the run.
constexpr int kPumpLimitMs = 5000;

// Stands in for a real page and keeps the messages posted to it. Returning true marks each one as
// handled. The list is never cleared, so on the shared wizard it grows over the suite; the posting
// test can count from index 0 because no other test posts to that page.
class RecordingPage : public tk::PropertyPage {
 public:
  using PropertyPage::PropertyPage;
  bool PreTranslateMessage(const tk::Message& message) override {
    received.push_back(message);
    return true;
  }
  std::vector<tk::Message> received;
};

// Handles what the windows have queued, then more until `done` (bounded).
template <typename Done>
bool PumpUntil(HWND sheet, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPumpLimitMs);
  for (;;) {
    MSG msg;
    // The queue is emptied before `done` is asked, so a `done` that returns true at once makes
    // this a single pass over what is already waiting.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // True means the sheet has already processed the message, for example a Tab key; dispatching
      // it again would handle it twice.
      if (sheet != nullptr && PropSheet_IsDialogMessage(sheet, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wakes on new input or after 50 ms, whichever is first, so a condition that depends on time
    // and not on a message is still looked at again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

// A wizard of the three templates, shown modeless, every page made.
struct Wizard {
  Wizard() {
    sheet.AddPage(&connect);
    sheet.AddPage(&select);
    sheet.AddPage(&process);
    sheet.SetWizardMode();
    // Set before any window exists: the toolkit applies it when the page is made.
    select.Dlg().SetText(res::kIdcOperationLine, "Set early");
    // The pages and the wizard mode are set before this call, which makes the sheet's window.
    sheet.Show();
    // A page's window is made when it is first shown.
    for (int page : {1, 2, 0}) sheet.SetActivePage(page);
    // The loop above visits page 0 last, so a new wizard starts with its first page active, and
    // this pass handles what the page changes queued.
    PumpUntil(Handle(sheet), [] { return true; });
  }
  // A test may have destroyed the window itself, hence the check. The members are destroyed after
  // this body, so the page objects outlive their windows.
  ~Wizard() {
    if (Handle(sheet) != nullptr) DestroyWindow(Handle(sheet));
  }
  // The handle is null once the window is destroyed. The cast is to a reference, so a window of
  // another kind throws instead of giving a null pointer.
  static HWND Handle(tk::WizardSheet& sheet) { return dynamic_cast<tkwin::ControlWindow&>(sheet.Dlg()).Handle(); }

  tk::WizardSheet sheet{"Toolkit test"};
  RecordingPage connect{res::kDialogConnect};
  RecordingPage select{res::kDialogSelect};
  RecordingPage process{res::kDialogProcess};
};

// One wizard for the suite: making a sheet under Wine takes a while.
class Win32ToolkitTest : public ::testing::Test {
 protected:
  // What one test changes in the controls stays for the next, so a test may rely on a starting
  // state only where no other test touches it, or must put it back.
  static void SetUpTestSuite() { wizard_ = new Wizard; }
  static void TearDownTestSuite() {
    delete wizard_;
    wizard_ = nullptr;
  }
  // A fatal failure in SetUp skips the test's body, so no test works on a missing window.
  void SetUp() override { ASSERT_NE(SheetHandle(), nullptr); }

  static HWND SheetHandle() { return Wizard::Handle(wizard_->sheet); }
  static HWND PageHandle(tk::PropertyPage& page) { return dynamic_cast<tkwin::ControlWindow&>(page.Dlg()).Handle(); }

  static inline Wizard* wizard_ = nullptr;
};

TEST_F(Win32ToolkitTest, TextsByIdInUtf8AndAMissingIdReadsEmpty) {
  tk::Window& page = wizard_->select.Dlg();
  // The text given in Wizard's constructor before Show. It is overwritten just below, so no test
  // that runs earlier may set this control.
  EXPECT_EQ(page.Text(res::kIdcOperationLine), "Set early");
  // The bytes are UTF-8: a two-byte u with umlaut and a three-byte en dash, which must survive the
  // way to the control's UTF-16 text and back.
  page.SetText(res::kIdcOperationLine, "Operate: Upgrade \xC3\xBC\xE2\x80\x93");
  EXPECT_EQ(page.Text(res::kIdcOperationLine), "Operate: Upgrade \xC3\xBC\xE2\x80\x93");
  // Ids are looked up on one page only: the port list belongs to the connect page, as the last
  // check shows.
  EXPECT_FALSE(page.HasControl(res::kIdcPortList));
  EXPECT_EQ(page.Text(res::kIdcPortList), "");
  page.SetText(res::kIdcPortList, "ignored");  // does nothing
  EXPECT_TRUE(wizard_->connect.Dlg().HasControl(res::kIdcPortList));
}

TEST_F(Win32ToolkitTest, EnableShowAndCheckFollowTheTemplatesThenTheCalls) {
  tk::Window& connect = wizard_->connect.Dlg();
  // Has to come before the calls to Enable, since it reads the state the template gave the
  // control.
  EXPECT_FALSE(connect.IsEnabled(res::kIdcParityList));  // WS_DISABLED in the template
  connect.Enable(res::kIdcParityList, true);
  EXPECT_TRUE(connect.IsEnabled(res::kIdcParityList));
  connect.Enable(res::kIdcParityList, false);
  EXPECT_FALSE(connect.IsEnabled(res::kIdcParityList));

  tk::Window& select = wizard_->select.Dlg();
  EXPECT_FALSE(select.IsShown(res::kIdcPlan));  // NOT WS_VISIBLE in the template
  select.Show(res::kIdcPlan, true);
  EXPECT_TRUE(select.IsShown(res::kIdcPlan));
  select.Show(res::kIdcPlan, false);
  EXPECT_FALSE(select.IsShown(res::kIdcPlan));

  EXPECT_FALSE(select.IsChecked(res::kIdcBackupFirst));
  select.SetCheck(res::kIdcBackupFirst, true);
  EXPECT_TRUE(select.IsChecked(res::kIdcBackupFirst));
}

TEST_F(Win32ToolkitTest, DropDownItemsInOrderWithTheSelection) {
  tk::Window& connect = wizard_->connect.Dlg();
  const std::string long_item = "/dev/pts/11 - Virtual box with a description longer than the list is wide";
  connect.SetItems(res::kIdcPortList, {"COM3 - USB Serial", long_item, "COM12 - Ger\xC3\xA4t"});
  EXPECT_EQ(connect.ItemCount(res::kIdcPortList), 3);
  EXPECT_EQ(connect.ItemText(res::kIdcPortList, 1), long_item);  // never cut
  EXPECT_EQ(connect.ItemText(res::kIdcPortList, 2), "COM12 - Ger\xC3\xA4t");
  // One past the last item: the text is empty rather than an error.
  EXPECT_EQ(connect.ItemText(res::kIdcPortList, 3), "");
  EXPECT_EQ(connect.SelectedItem(res::kIdcPortList), -1);
  connect.SelectItem(res::kIdcPortList, 2);
  EXPECT_EQ(connect.SelectedItem(res::kIdcPortList), 2);
  connect.SetItems(res::kIdcPortList, {"COM1"});
  EXPECT_EQ(connect.ItemCount(res::kIdcPortList), 1);
  // Item 2 was selected, and the new list has only item 0. The old selection is dropped, not moved
  // to the nearest item.
  EXPECT_EQ(connect.SelectedItem(res::kIdcPortList), -1);
}

TEST_F(Win32ToolkitTest, ListRowsKeepTextImagesDataAndSelection) {
  tk::Window& select = wizard_->select.Dlg();
  const int list = res::kIdcChunkList;
  select.ListSetColumns(list, {170, 100});
  select.ListSetImages(list, res::kBitmapRowImages);
  HWND view = GetDlgItem(PageHandle(wizard_->select), list);
  EXPECT_NE(ListView_GetImageList(view, LVSIL_SMALL), nullptr);
  // The first column as asked; the last one fills the list, so a selected row is highlighted across it.
  RECT client{};
  GetClientRect(view, &client);
  EXPECT_EQ(ListView_GetColumnWidth(view, 0), 170);
  // A client rectangle starts at 0, so its right edge is the list's width. In a list 400 pixels
  // wide the second column must be at least 230, although 100 was asked for.
  EXPECT_GE(170 + ListView_GetColumnWidth(view, 1), client.right);
  select.ListInsertRow(list, 0, "maincode", res::kRowImageNoFile);
  select.ListInsertRow(list, 1, "defaultdb", res::kRowImageNoFile);
  ASSERT_EQ(select.ListRowCount(list), 2);
  select.ListSetText(list, 1, 1, "demo-firmware.bin");
  select.ListSetImage(list, 1, res::kRowImageFileChosen);
  select.ListSetData(list, 1, 42);
  EXPECT_EQ(select.ListText(list, 0, 0), "maincode");
  EXPECT_EQ(select.ListText(list, 1, 1), "demo-firmware.bin");
  // Row 5 does not exist, and reads as empty text.
  EXPECT_EQ(select.ListText(list, 5, 0), "");
  EXPECT_EQ(select.ListImage(list, 0), res::kRowImageNoFile);
  EXPECT_EQ(select.ListImage(list, 1), res::kRowImageFileChosen);
  EXPECT_EQ(select.ListData(list, 1), 42);
  EXPECT_EQ(select.ListSelectedRow(list), -1);
  select.ListSelectRow(list, 1);
  EXPECT_EQ(select.ListSelectedRow(list), 1);
  // A row of -1 clears the selection, the same value that ListSelectedRow gives for none.
  select.ListSelectRow(list, -1);
  EXPECT_EQ(select.ListSelectedRow(list), -1);
  select.ListDeleteAll(list);
  EXPECT_EQ(select.ListRowCount(list), 0);
}

TEST_F(Win32ToolkitTest, ProgressAndTheLog) {
  tk::Window& process = wizard_->process.Dlg();
  process.SetProgress(res::kIdcProgress, 37);
  // Asks the control itself, so the value is known to have reached the window and not just the
  // toolkit's object.
  EXPECT_EQ(SendDlgItemMessageW(PageHandle(wizard_->process), res::kIdcProgress, PBM_GETPOS, 0, 0), 37);
  process.AppendText(res::kIdcLog, "Open Serial Port..\r\n");
  process.AppendText(res::kIdcLog, "Sync to serial port..\r\n");
  // AppendText adds nothing of its own between the two texts: the line ends come from the caller,
  // as CR LF, which a Windows edit control needs to break a line.
  EXPECT_EQ(process.Text(res::kIdcLog), "Open Serial Port..\r\nSync to serial port..\r\n");
}

TEST_F(Win32ToolkitTest, TheSheetsButtonsAndTitle) {
  wizard_->sheet.SetButtonText(res::kIdNext, "Connect");
  EXPECT_EQ(wizard_->sheet.Dlg().Text(res::kIdNext), "Connect");
  wizard_->sheet.EnableButton(res::kIdBack, false);
  EXPECT_FALSE(wizard_->sheet.Dlg().IsEnabled(res::kIdBack));
  wizard_->sheet.EnableButton(res::kIdBack, true);
  EXPECT_TRUE(wizard_->sheet.Dlg().IsEnabled(res::kIdBack));
  wizard_->sheet.Dlg().SetTitle("STB Upgrade  Protocol version: 3.1");
  EXPECT_EQ(wizard_->sheet.Title(), "STB Upgrade  Protocol version: 3.1");
  // Holds because Wizard ends on page 0 and the test that changes the page returns to it.
  EXPECT_EQ(wizard_->sheet.GetActiveIndex(), 0);
}

TEST_F(Win32ToolkitTest, EveryPageHasItsTemplatesSizeInsideTheSheet) {
  RECT sheet{};
  GetClientRect(SheetHandle(), &sheet);
  for (tk::PropertyPage* page : {static_cast<tk::PropertyPage*>(&wizard_->connect), static_cast<tk::PropertyPage*>(&wizard_->select),
                                 static_cast<tk::PropertyPage*>(&wizard_->process)}) {
    HWND hwnd = PageHandle(*page);
    RECT want{0, 0, res::kPageWidthDlu, res::kPageHeightDlu};
    // Turns dialog units into pixels by the page's own font: a quarter of the average character
    // width across and an eighth of its height down. As the rectangle starts at 0, right and
    // bottom are then the width and height.
    MapDialogRect(hwnd, &want);
    RECT have{};
    GetWindowRect(hwnd, &have);
    EXPECT_GE(have.right - have.left, want.right) << page->TemplateId();
    EXPECT_GE(have.bottom - have.top, want.bottom) << page->TemplateId();
    // GetWindowRect gives screen coordinates, while the sheet's rectangle is in client ones. A
    // null source window means the screen, and the 2 converts both corners of the rectangle.
    MapWindowPoints(nullptr, SheetHandle(), reinterpret_cast<POINT*>(&have), 2);
    EXPECT_LE(have.right, sheet.right) << page->TemplateId();
    // The buttons below the page, inside the sheet.
    RECT next{};
    GetWindowRect(GetDlgItem(SheetHandle(), res::kIdNext), &next);
    MapWindowPoints(nullptr, SheetHandle(), reinterpret_cast<POINT*>(&next), 2);
    EXPECT_GE(next.top, have.bottom) << page->TemplateId();
    EXPECT_LE(next.right, sheet.right);
    EXPECT_LE(next.bottom, sheet.bottom);
  }
  // The caption is the sheet's title, not the page template's.
  wizard_->sheet.SetActivePage(1);
  PumpUntil(SheetHandle(), [] { return true; });
  wchar_t caption[128] = {};
  GetWindowTextW(SheetHandle(), caption, 128);
  // Compared with Title() and not with a fixed text, because another test changes the title of the
  // shared wizard.
  EXPECT_EQ(tkwin::Narrow(caption), wizard_->sheet.Title());
  EXPECT_NE(tkwin::Narrow(caption), "Select");
  // Back to the first page, which other tests on this wizard expect.
  wizard_->sheet.SetActivePage(0);
}

TEST_F(Win32ToolkitTest, ResourceStringsComeFromTheProgramsScript) {
  EXPECT_EQ(tk::ResourceString(res::kStringCaption), "STB Upgrade 2.0.0");
  // An id with no string gives empty text.
  EXPECT_EQ(tk::ResourceString(12345), "");
}

TEST_F(Win32ToolkitTest, PostsFromAnotherThreadArriveInOrderOnThisThread) {
  const DWORD ui_thread = GetCurrentThreadId();
  std::thread worker([] {
    for (int i = 0; i < 50; ++i) {
      // The number travels twice, as wparam and in the text, so the loop below notices a message
      // that is out of order or paired with another's text.
      tk::Message message = tk::MakeMessage(WM_PROGRESS, i);
      message.text = "step " + std::to_string(i);
      wizard_->process.PostMessage(std::move(message));
    }
  });
  // Joined before any message is pumped: a post that waited for this thread to handle it would
  // hang here. All fifty are queued by the time the pump starts.
  worker.join();
  // Fatal on failure, because the loop below indexes fifty entries without checking.
  ASSERT_TRUE(PumpUntil(SheetHandle(), [] { return wizard_->process.received.size() >= 50; }));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(wizard_->process.received[static_cast<std::size_t>(i)].wparam, i);
    EXPECT_EQ(wizard_->process.received[static_cast<std::size_t>(i)].text, "step " + std::to_string(i));
  }
  EXPECT_EQ(GetCurrentThreadId(), ui_thread);
}

TEST(Win32ToolkitSheet, ThePostersOfAClosedSheetDropTheirMessages) {
  // A wizard of its own, since the test destroys the window and the shared one must stay alive for
  // the others.
  Wizard wizard;
  tk::MessagePoster post = wizard.sheet.Poster();
  EXPECT_TRUE(post(tk::MakeMessage(WM_STATUS_LINE)));
  DestroyWindow(Wizard::Handle(wizard.sheet));
  EXPECT_EQ(Wizard::Handle(wizard.sheet), nullptr);
  // The poster may be kept longer than the window: it then returns false instead of posting to a
  // handle that is gone.
  EXPECT_FALSE(post(tk::MakeMessage(WM_STATUS_LINE)));
}

TEST_F(Win32ToolkitTest, ScriptedAnswersStandInForTheModalDialogs) {
  std::vector<std::string> shown;
  tk::ScriptedAnswers answers;
  // Holds a reference to the local `shown`, so the answers must be taken out again before this
  // test returns.
  answers.message = [&shown](const std::string& text) { shown.push_back(text); };
  answers.question = [](const std::string& text) { return text == "Yes?"; };
  answers.file = [](const tk::FileRequest& request) { return request.save ? "C:\\backup.bin" : "C:\\file.bin"; };
  tk::SetScriptedAnswers(answers);
  wizard_->select.Dlg().ShowMessage("Please select file first!");
  // Called without a window, it still goes to the same scripted answer.
  tk::AppMessageBox("No window");
  const bool yes = wizard_->select.Dlg().AskYesNo("Yes?");
  const bool no = wizard_->select.Dlg().AskYesNo("No?");
  tk::FileRequest save;
  save.save = true;
  const std::string saved = wizard_->select.Dlg().FileDialog(save);
  // A default request has save unset, so it gets the answer for opening a file.
  const std::string opened = wizard_->select.Dlg().FileDialog({});
  // The answers are shared by the whole toolkit. They are reset before the checks, and nothing
  // above can leave the test early and skip this.
  tk::SetScriptedAnswers({});
  EXPECT_EQ(shown, (std::vector<std::string>{"Please select file first!", "No window"}));
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  EXPECT_EQ(saved, "C:\\backup.bin");
  EXPECT_EQ(opened, "C:\\file.bin");
}

// The screen's work area, changed for one test and put back after it.
class WorkAreaFor {
 public:
  // The old area is read before the new one is set. The setting belongs to the desktop and not to
  // this process; the last argument 0 keeps it out of the user's profile.
  explicit WorkAreaFor(RECT area) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved_, 0);
    set_ = SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, 0) != FALSE;
  }
  ~WorkAreaFor() { SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved_, 0); }
  // False when the system refused the change; the test stops then, as it would be measuring
  // against the normal screen.
  bool set() const { return set_; }

 private:
  RECT saved_{};
  bool set_ = false;
};

RECT WorkArea() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// The font's height as LOGFONT gives it: negative, its size in pixels.
LONG FontHeightOf(HWND window) {
  LOGFONTW font{};
  // A window that uses the system font answers WM_GETFONT with null; the structure then stays
  // zeroed and the height is 0.
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight;
}

// Touching edges count as inside, and both rectangles must be in the same coordinates.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// On a small screen (or at a large scale) the pages' font shrinks until the
// whole sheet fits the work area, and the sheet is moved inside it.
TEST(Win32ToolkitScreen, TheSheetShrinksIntoASmallWorkAreaAndKeepsItsFontOnALargeOne) {
  const int template_points = 10;  // the templates' FONT
  // The baseline: the normal work area must be large enough for the full font size, or the
  // comparisons below would have nothing to shrink from.
  ASSERT_EQ(tkwin::FittingPagePoints(res::kDialogConnect), template_points);
  RECT normal{};
  LONG normal_font = 0;  // the page font's height at the templates' size
  {
    // This wizard is closed at the end of the block, before the work area changes; only its size
    // and font height are kept.
    Wizard wizard;
    GetWindowRect(Wizard::Handle(wizard.sheet), &normal);
    normal_font = FontHeightOf(dynamic_cast<tkwin::ControlWindow&>(wizard.connect.Dlg()).Handle());
    EXPECT_TRUE(Inside(normal, WorkArea()));
  }
  // Four fifths of the sheet's size, away from the screen's corner.
  const RECT small{40, 30, 40 + (normal.right - normal.left) * 4 / 5, 30 + (normal.bottom - normal.top) * 4 / 5};
  // A sheet of 500 x 400 pixels would get an area of 400 x 320, from (40, 30) to (440, 350).
  // Declared before the second wizard, so that wizard is destroyed first and the area put back
  // after it.
  WorkAreaFor area(small);
  ASSERT_TRUE(area.set());
  EXPECT_LT(tkwin::FittingPagePoints(res::kDialogConnect), template_points);
  Wizard wizard;
  HWND sheet = Wizard::Handle(wizard.sheet);
  RECT frame{};
  GetWindowRect(sheet, &frame);
  EXPECT_TRUE(Inside(frame, small)) << frame.right - frame.left << " x " << frame.bottom - frame.top << " at "
                                    << tkwin::FittingPagePoints(res::kDialogConnect) << " pt, in "
                                    << small.right - small.left << " x " << small.bottom - small.top;
  for (tk::PropertyPage* page : {static_cast<tk::PropertyPage*>(&wizard.connect), static_cast<tk::PropertyPage*>(&wizard.select),
                                 static_cast<tk::PropertyPage*>(&wizard.process)}) {
    HWND hwnd = dynamic_cast<tkwin::ControlWindow&>(page->Dlg()).Handle();
    // Both heights are negative, so the signs are turned to compare sizes: -13 against -16 becomes
    // 13 < 16.
    EXPECT_LT(-FontHeightOf(hwnd), -normal_font) << page->TemplateId();
  }
  // The page's controls shrink with it: the log stays inside the sheet.
  RECT log{};
  GetWindowRect(GetDlgItem(dynamic_cast<tkwin::ControlWindow&>(wizard.connect.Dlg()).Handle(), res::kIdcLog), &log);
  // Both rectangles come from GetWindowRect, so they are in screen coordinates and need no
  // mapping.
  EXPECT_TRUE(Inside(log, frame));
  RECT next{};
  GetWindowRect(GetDlgItem(sheet, res::kIdNext), &next);
  EXPECT_TRUE(Inside(next, frame));
}

TEST(Win32ToolkitTimer, RepeatsUntilTheTickSaysStop) {
  int ticks = 0;
  // The callback returns true to go on: ticks 1 and 2 do, tick 3 returns false and ends the timer.
  // It refers to a local variable, so it must have stopped before the test returns.
  tk::RepeatEvery(10, [&ticks] { return ++ticks < 3; });
  // There is no sheet here, so null makes the pump pass every message on to be dispatched.
  ASSERT_TRUE(PumpUntil(nullptr, [&ticks] { return ticks >= 3; }));
  // Stopped: more time passes without another tick.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  // Ten times the timer's interval, so a timer still running would show up as a count above 3.
  PumpUntil(nullptr, [until] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(ticks, 3);
}

}  // namespace
