#pragma once
// Ids of the wizard's dialog templates, controls, pictures, menu and strings.

namespace res {

// Dialog templates.
constexpr int kDialogConnect = 107;
constexpr int kDialogSelect = 108;
constexpr int kDialogProcess = 109;
// Every page template is 340 x 193 dialog units.
constexpr int kPageWidthDlu = 340;
constexpr int kPageHeightDlu = 193;

// Pictures.
constexpr int kBitmapSelect = 129;
constexpr int kBitmapProcess = 130;
constexpr int kBitmapConnect = 131;
constexpr int kBitmapRowImages = 133;  // two 16 x 16 images: no file, file chosen
constexpr int kRowImageNoFile = 0;
constexpr int kRowImageFileChosen = 1;
constexpr int kRowImageSize = 16;

// Popup menu of the Select page's list.
constexpr int kMenuChunkList = 135;
constexpr int kCommandOpenFile = 32771;
constexpr int kCommandCancelSelect = 32772;

// Controls.
constexpr int kIdcRadioAuto = 1000;
constexpr int kIdcRadioErom = 1001;
constexpr int kIdcRadioBootLoader = 1002;
constexpr int kIdcStatusLine = 1003;
constexpr int kIdcOperationSelector = 1005;
constexpr int kIdcLog = 1006;
constexpr int kIdcChunkList = 1007;
constexpr int kIdcDescription = 1008;
constexpr int kIdcProgress = 1018;
constexpr int kIdcPercent = 1019;
constexpr int kIdcOperationLine = 1025;
// The Select page's own additions: how to pick a file, and the file picked.
constexpr int kIdcFileHint = 1026;
constexpr int kIdcChosenFile = 1027;
constexpr int kIdcPortList = 1039;
constexpr int kIdcBaudList = 1040;
constexpr int kIdcParityList = 1041;
constexpr int kIdcFooter = 0xFFFF;

// Wizard buttons, with the platform's ids.
constexpr int kIdBack = 0x3023;
constexpr int kIdNext = 0x3024;
constexpr int kIdCancel = 2;

// Strings.
constexpr char kAppName[] = "STB Upgrade";
constexpr char kCaption[] = "STB Upgrade 2.0.0";  // string 102, the caption at construction
constexpr char kTitleText[] = "STB Upgrade ";     // the title; ends with a blank
constexpr char kVersionTitleFormat[] = "%s Protocol version: %d.%d";
constexpr char kFooterText[] = "=>Set-top box flash tool<=";

}  // namespace res
