// Resource and control IDs of the main dialog, shared by the resource script
// and the code (plain #defines, so that windres reads them too).
#pragma once

#define IDD_MAIN_DIALOG 101

#define IDC_ITEM_PROGRESS 1000
#define IDC_FILE_PROGRESS 1001
#define IDC_CONVERT 1002
#define IDC_STOP 1003
#define IDC_SAVE_LOG 1004
#define IDC_OUTPUT_COUNT 1005
#define IDC_FILE_COUNT 1006
#define IDC_CLEAR_LOG 1007
#define IDC_DESTINATION 1009
#define IDC_SOURCE 1010
#define IDC_FORMAT_BMP 1011
#define IDC_FORMAT_PNG 1012
#define IDC_FORMAT_PNG_IF_ALPHA 1013
#define IDC_LOG 1014
#define IDC_PAUSE 1020
#define IDC_STATUS 1021
#define IDC_LEVEL 1026
// The output folder row and the button that opens the folder.
#define IDC_OUTPUT_FOLDER 1030
#define IDC_BROWSE_OUTPUT 1031
#define IDC_OPEN_OUTPUT 1032
// 「同じ内容のファイルは出力しない」
#define IDC_SKIP_IDENTICAL 1033
// 再梱包...: a game file rebuilt from its converted folder
#define IDC_REPACK 1034
// 中身を見る...: a window that shows what a game file holds
#define IDC_BROWSE_ENTRIES 1035

// The browser window's controls (created in code, numbered for tests and
// the keyboard).
#define IDC_BROWSER_FILTER 1100
#define IDC_BROWSER_TREE 1101
#define IDC_BROWSER_LIST 1102
#define IDC_BROWSER_PICTURE 1103
#define IDC_BROWSER_TEXT 1104
#define IDC_BROWSER_CAPTION 1105
#define IDC_BROWSER_PLAY 1106
#define IDC_BROWSER_COUNTS 1107
#define IDC_BROWSER_CONVERT 1108
