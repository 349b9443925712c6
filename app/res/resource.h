/* Ids of the wizard's resources, shared by the resource script and the code.
   Plain #defines, so that the resource compiler reads them too. */
#ifndef STB_APP_RES_RESOURCE_H
#define STB_APP_RES_RESOURCE_H

#define IDS_CAPTION 102

/* The program's icon (Windows: the lowest icon id is the one Explorer shows). */
#define IDI_APP 1

#define IDD_CONNECT 107
#define IDD_SELECT 108
#define IDD_PROCESS 109

#define IDB_SELECT 129
#define IDB_PROCESS 130
#define IDB_CONNECT 131
#define IDB_ROW_IMAGES 133

#define IDR_CHUNK_MENU 135
#define ID_OPEN_FILE 32771
#define ID_CANCEL_SELECT 32772

#define IDC_RADIO_AUTO 1000
#define IDC_RADIO_EROM 1001
#define IDC_RADIO_BOOTLOADER 1002
#define IDC_STATUS_LINE 1003
#define IDC_OPERATION_SELECTOR 1005
#define IDC_LOG 1006
#define IDC_CHUNK_LIST 1007
#define IDC_DESCRIPTION 1008
#define IDC_PROGRESS 1018
#define IDC_PERCENT 1019
#define IDC_OPERATION_LINE 1025
#define IDC_FILE_HINT 1026
#define IDC_CHOSEN_FILE 1027
#define IDC_CANCELLED_NOTE 1028
#define IDC_RESULT 1029
#define IDC_BACKUP_FIRST 1030
#define IDC_NOTE 1031
#define IDC_PLAN 1032
#define IDC_PORT_LIST 1039
#define IDC_BAUD_LIST 1040
#define IDC_PARITY_LIST 1041

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
