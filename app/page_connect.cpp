/*
 * Runs the wizard's first page, where the user picks port, baud rate, parity and operation and
 * starts the connect. OnInitDialog fills the lists from the session, and OnWizardNext writes the
 * choices back before it starts connecting, so the session holds the settings in between. Progress
 * comes back as window messages, which PreTranslateMessage puts into the status line and the log.
 * The note and the log take turns: the note shows while the page is idle, the log once a connect
 * has begun.
 */
#include "app/page_connect.h"

#include <algorithm>
#include <array>

#include "app/log_lines.h"
#include "app/resource_ids.h"
#include "app/shared/settings.h"
#include "app/toolkit/wizard_sheet.h"
#include "session/port_choice.h"
#include "session/session.h"

namespace {

constexpr char kPowerOff[] = "Power off your STB";
// OnInitDialog compares these with the session's rate as text and StoreLineSettings parses them
// back, so each must be a plain decimal number.
constexpr std::array<const char*, 13> kBaudItems = {"110",   "300",   "600",   "1200",  "2400",  "4800",  "9600",
                                                    "14400", "19200", "38400", "56000", "57600", "115200"};
struct ParityItem {
  const char* text;
  int code;
};
// The order here is the order in the list; the two functions below translate between a position
// and the session's parity code.
constexpr std::array<ParityItem, 5> kParityItems = {
    {{"None", kParityNone}, {"Even", kParityEven}, {"Odd", kParityOdd}, {"Mark", kParityMark}, {"Space", kParitySpace}}};

}  // namespace

// An index outside the table, including the -1 of an empty selection, gives -1.
int CPageConnect::ParityCodeOfIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kParityItems.size())) return -1;
  return kParityItems[static_cast<std::size_t>(index)].code;
}

int CPageConnect::ParityIndexOfCode(int code) {
  for (std::size_t i = 0; i < kParityItems.size(); ++i) {
    if (kParityItems[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

CPageConnect::CPageConnect(Session& session) : PropertyPage(res::kDialogConnect), session_(session) {}

void CPageConnect::SetNote(const std::string& text) {
  // Kept beside the control's own text so that OnSetActive can tell whether there is a note to
  // bring back.
  note_ = text;
  Dlg().SetText(res::kIdcNote, text);
  Dlg().SetHint(res::kIdcNote, text);
  Dlg().Show(res::kIdcNote, !text.empty() && !Dlg().IsShown(res::kIdcLog));
}

void CPageConnect::FillPortList() {
  // Kept in the order shown, because StoreLineSettings uses the selected index to find the port's
  // choice here.
  port_items_ = port_items(list_serial_ports(), port_items_added_devices());
  // A port above 32 leaves no item selected.
  const std::vector<std::string>& used = settings_report().keys_used;
  // Tells choose_port_item whether the settings file named a port.
  const bool port_named = std::find(used.begin(), used.end(), "Port") != used.end();
  const int chosen = choose_port_item(port_items_, session_.line, port_named);
  std::vector<std::string> texts;
  for (const PortItem& item : port_items_) texts.push_back(item.text);
  Dlg().SetItems(res::kIdcPortList, texts);
  Dlg().SelectItem(res::kIdcPortList, chosen);
}

bool CPageConnect::OnInitDialog() {
  tk::Window& dlg = Dlg();
  FillPortList();
  std::vector<std::string> bauds(kBaudItems.begin(), kBaudItems.end());
  dlg.SetItems(res::kIdcBaudList, bauds);
  // Clears the selection first, so a rate missing from the table shows as no selection instead of
  // a wrong one. With 250000, for example, StoreLineSettings later finds -1 and leaves the
  // session's rate alone.
  dlg.SelectItem(res::kIdcBaudList, -1);
  for (std::size_t i = 0; i < bauds.size(); ++i) {
    if (bauds[i] == std::to_string(session_.line.baud)) dlg.SelectItem(res::kIdcBaudList, static_cast<int>(i));
  }
  std::vector<std::string> parities;
  for (const ParityItem& item : kParityItems) parities.emplace_back(item.text);
  dlg.SetItems(res::kIdcParityList, parities);
  dlg.SelectItem(res::kIdcParityList, ParityIndexOfCode(session_.line.parity));
  dlg.SetItems(res::kIdcOperationSelector, {"Upgrade", "Data dump"});
  // The position in this list doubles as the session's mode, which StoreLineSettings stores
  // unconverted, so the items must follow the mode values.
  dlg.SelectItem(res::kIdcOperationSelector, kModeUpgrade);
  dlg.SetCheck(res::kIdcRadioAuto, true);
  return true;
}

// Resets the page each time it is shown, which also undoes the "Cancel" label and the visible log
// that a connect leaves behind.
bool CPageConnect::OnSetActive() {
  tk::WizardSheet* sheet = GetParentSheet();
  sheet->EnableButton(res::kIdBack, false);
  sheet->EnableButton(res::kIdNext, true);
  sheet->EnableButton(res::kIdCancel, true);
  sheet->SetButtonText(res::kIdBack, "< Back");
  sheet->SetButtonText(res::kIdNext, "Connect");
  sheet->SetButtonText(res::kIdCancel, "Exit");
  tk::Window& dlg = Dlg();
  dlg.SetText(res::kIdcStatusLine, kPowerOff);
  dlg.Show(res::kIdcStatusLine, true);
  dlg.Show(res::kIdcLog, false);
  dlg.Show(res::kIdcNote, !note_.empty());
  dlg.Show(res::kIdcCancelledNote, false);
  return true;
}

void CPageConnect::StoreLineSettings() {
  tk::Window& dlg = Dlg();
  const int port = dlg.SelectedItem(res::kIdcPortList);
  // A list without a selection leaves its setting in the session as it was; the same holds for the
  // three lists below.
  if (port >= 0 && port < static_cast<int>(port_items_.size())) {
    apply_port_choice(session_.line, port_items_[static_cast<std::size_t>(port)].choice);
  }
  const int baud = dlg.SelectedItem(res::kIdcBaudList);
  if (baud >= 0) session_.line.baud = std::stoi(dlg.ItemText(res::kIdcBaudList, baud));
  const int parity = dlg.SelectedItem(res::kIdcParityList);
  if (parity >= 0) session_.line.parity = ParityCodeOfIndex(parity);
  const int operation = dlg.SelectedItem(res::kIdcOperationSelector);
  if (operation >= 0) session_.mode = operation;
}

// Serves one button with two meanings: while a connect is running a press asks for its
// cancellation, otherwise it starts one. Both answers keep the wizard on this page, because the
// result is not known yet when this returns.
int CPageConnect::OnWizardNext() {
  if (session_.thread_state() == ThreadState::kConnecting) {
    session_.RequestCancel();
    return tk::kWizardStay;
  }
  GetParentSheet()->SetButtonText(res::kIdNext, "Cancel");
  // Must come before StartConnect, so that the connect begins with the line settings and mode now
  // on the page.
  StoreLineSettings();
  tk::Window& dlg = Dlg();
  dlg.SetText(res::kIdcStatusLine, "");
  dlg.Show(res::kIdcStatusLine, true);
  dlg.Show(res::kIdcNote, false);
  dlg.Show(res::kIdcCancelledNote, false);
  dlg.Show(res::kIdcLog, true);
  dlg.SetText(res::kIdcLog, "");
  session_.StartConnect();
  return tk::kWizardStay;
}

void CPageConnect::OnCancel() { GetParentSheet()->SendMessage(tk::MakeMessage(tk::kWmClose)); }

bool CPageConnect::PreTranslateMessage(const tk::Message& message) {
  switch (message.message) {
    case tk::kWmKeyDown:
      // Escape is consumed and closes the wizard through a posted message, handled after this key;
      // other keys go on to their usual handling.
      if (message.wparam != tk::kVkEscape) return false;
      GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
      return true;
    case WM_STATUS_LINE:
      // The status line holds just the latest message, while the log keeps them all.
      Dlg().SetText(res::kIdcStatusLine, message.text);
      Dlg().AppendText(res::kIdcLog, message.text + "\r\n");
      return true;
    case WM_LOG_TEXT:
      // Adds a line end only where one is missing: "done" becomes "done\r\n", "done\n" stays as it
      // is.
      Dlg().AppendText(res::kIdcLog, as_log_line(message.text));
      return true;
    default:
      return false;
  }
}
