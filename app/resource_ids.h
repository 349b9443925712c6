#pragma once
// Ids of the wizard's dialog templates, controls, pictures, menu and strings,
// named for the code; the numbers are the resource script's (res/resource.h).
#include "app/res/resource.h"

namespace res {

// Dialog templates.
constexpr int kDialogConnect = IDD_CONNECT;
constexpr int kDialogSelect = IDD_SELECT;
constexpr int kDialogProcess = IDD_PROCESS;
// Every page template is 340 x 193 dialog units.
constexpr int kPageWidthDlu = 340;
constexpr int kPageHeightDlu = 193;

// Pictures.
constexpr int kBitmapSelect = IDB_SELECT;
constexpr int kBitmapProcess = IDB_PROCESS;
constexpr int kBitmapConnect = IDB_CONNECT;
constexpr int kBitmapRowImages = IDB_ROW_IMAGES;  // two 16 x 16 images: no file, file chosen
constexpr int kIconApp = IDI_APP;
constexpr int kRowImageNoFile = 0;
constexpr int kRowImageFileChosen = 1;
constexpr int kRowImageSize = 16;

// Popup menu of the Select page's list.
constexpr int kMenuChunkList = IDR_CHUNK_MENU;
constexpr int kCommandOpenFile = ID_OPEN_FILE;
constexpr int kCommandCancelSelect = ID_CANCEL_SELECT;

// Controls.
constexpr int kIdcRadioAuto = IDC_RADIO_AUTO;
constexpr int kIdcRadioErom = IDC_RADIO_EROM;
constexpr int kIdcRadioBootLoader = IDC_RADIO_BOOTLOADER;
constexpr int kIdcStatusLine = IDC_STATUS_LINE;
constexpr int kIdcOperationSelector = IDC_OPERATION_SELECTOR;
constexpr int kIdcLog = IDC_LOG;
constexpr int kIdcChunkList = IDC_CHUNK_LIST;
constexpr int kIdcDescription = IDC_DESCRIPTION;
constexpr int kIdcProgress = IDC_PROGRESS;
constexpr int kIdcPercent = IDC_PERCENT;
constexpr int kIdcOperationLine = IDC_OPERATION_LINE;
// The Select page's own additions: how to pick a file, and the file picked.
constexpr int kIdcFileHint = IDC_FILE_HINT;
constexpr int kIdcChosenFile = IDC_CHOSEN_FILE;
constexpr int kIdcCancelledNote = IDC_CANCELLED_NOTE;
constexpr int kIdcResult = IDC_RESULT;
constexpr int kIdcBackupFirst = IDC_BACKUP_FIRST;
constexpr int kIdcNote = IDC_NOTE;
constexpr int kIdcPlan = IDC_PLAN;
constexpr int kIdcPortList = IDC_PORT_LIST;
constexpr int kIdcBaudList = IDC_BAUD_LIST;
constexpr int kIdcParityList = IDC_PARITY_LIST;
constexpr int kIdcFooter = 0xFFFF;

// Wizard buttons, with the platform's ids.
constexpr int kIdBack = 0x3023;
constexpr int kIdNext = 0x3024;
constexpr int kIdCancel = 2;

// Strings.
constexpr char kAppName[] = "STB Upgrade";
constexpr int kStringCaption = IDS_CAPTION;  // the caption at construction
constexpr char kTitleText[] = "STB Upgrade ";     // the title; ends with a blank
constexpr char kVersionTitleFormat[] = "%s Protocol version: %d.%d";
constexpr char kFooterText[] = "=>Set-top box flash tool<=";

}  // namespace res
