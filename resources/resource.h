// Resource and message ids of the launcher. The message ids double as the
// result codes the program stores and returns; a few of them deliberately
// have no text in the string table (marked below).
#pragma once

// Icon
#define IDI_SETUP                       100

// Dialog templates (all DIALOGEX, "Tahoma" 8, so the language font can be
// patched in at run time).
#define IDD_SPLASH                      108
#define IDD_LANGUAGE                    121
// Dialog templates and controls are numbered independently: 1000 is this template and also
// IDC_PASSWORD_EDIT, 1001 is IDD_PROGRESS_LARGE and also IDC_STATUS_TEXT. An equal number across
// the two groups is no clash.
#define IDD_PROGRESS_SMALL              1000
#define IDD_PROGRESS_LARGE              1001
#define IDD_PASSWORD                    1008
#define IDD_ERROR                       1026
#define IDD_MULTI_INSTANCE              3003

// Control ids
#define IDC_LANGUAGE_PROMPT             51
#define IDC_RESTART                     102
#define IDC_PROGRESS_BAR                301
#define IDC_LANGUAGE_LIST               306
#define IDC_PASSWORD_EDIT               1000
#define IDC_STATUS_TEXT                 1001
#define IDC_PHASE_TEXT                  1003
#define IDC_TIME_LEFT                   1004
#define IDC_AMOUNT                      1005
#define IDC_HEADING                     1006
// Shares 1006 with IDC_HEADING. A control id has to be unique just within its dialog, so one
// template must not hold both, or GetDlgItem could not tell them apart.
#define IDC_INSTANCE_PROMPT             1006
#define IDC_FIRST_OPTION                1010
// 1011 is left out, so this is not IDC_FIRST_OPTION plus one.
#define IDC_SECOND_OPTION               1012
#define IDC_INSTANCE_LIST               1013
#define IDC_HIDDEN_TEXT1                1020
#define IDC_HIDDEN_TEXT2                1021
#define IDC_ERROR_ICON                  1027
#define IDC_ERROR_TEXT                  1028
#define IDC_GIF                         1033
#define IDC_NEXT                        1036
// The control itself; its namesake IDS_PASSWORD_LABEL (1132) is a string id. WM_COMMAND carries a
// control id in 16 bits, so 65535 is the ceiling.
#define IDC_PASSWORD_LABEL              20002

// Message ids with a text in the string table
#define IDS_PREPARING_WIZARD            1102
// Windows stores strings in blocks of 16, numbered id / 16 + 1: 1103 gives 69 and closes that
// block (1088 to 1103), while 1105 gives 70. Replacing a string resource in a built program
// replaces its whole block.
#define IDS_CHECKING_OS                 1103
#define IDS_CONFIGURING_MSI             1105
#define IDS_CONFIGURING                 1106
#define IDS_MSI_CONFIGURED_RESTART      1107
#define IDS_RESTART_TO_CONFIGURE_MSI    1127
#define IDS_UPGRADE_QUESTION            1128
#define IDS_LATER_VERSION_INSTALLED     1129
#define IDS_OK                          1130
#define IDS_CANCEL                      1131
#define IDS_PASSWORD_LABEL              1132
#define IDS_NEXT                        1134
#define IDS_UNSUPPORTED_OS_SP6          1150
#define IDS_TEMP_WRITE_ERROR            1151
#define IDS_EXTRACT_ERROR               1152
#define IDS_SETUP_INI_ERROR             1153
// Several message ids equal Win32 error codes of another meaning, such as 1154 (ERROR_INVALID_DLL)
// and 1618 (ERROR_INSTALL_ALREADY_RUNNING). As the ids also serve as results, the number alone
// does not tell which of the two is meant.
#define IDS_INSTALLER_NOT_FOUND         1154
#define IDS_FILE_NOT_FOUND              1155
#define IDS_MSI_INTERNAL_ERROR          1156
#define IDS_RESTART                     1200
#define IDS_DISK_SPACE                  1201
#define IDS_NO_ALL_USERS_PRIVILEGES     1202
#define IDS_USAGE_TITLE                 1203
#define IDS_USAGE_LANGUAGE              1204
#define IDS_USAGE_SILENT                1205
#define IDS_USAGE_MSIEXEC               1206
#define IDS_OLD_MSI_FOUND               1207
#define IDS_CODE_PAGE_MISSING           1208
#define IDS_MSI_TOO_OLD_FOR_DOTNET      1210
#define IDS_SAVE_PACKAGE_PROMPT         1609
#define IDS_DOWNLOADING_FILE            1613
#define IDS_DOWNLOAD_ERROR              1614
#define IDS_HOUR                        1615
#define IDS_MINUTE                      1616
#define IDS_SECOND                      1617
#define IDS_MEGABYTES                   1618
#define IDS_KILOBYTES                   1619
#define IDS_SIGNATURE_FAILED            1621
#define IDS_TIME_REMAINING              1622
#define IDS_DOWNLOAD_AMOUNT             1623
#define IDS_PREPARING_TO_INSTALL        1624
#define IDS_CANNOT_SAVE_FILE            1627
#define IDS_INSTALL_FAILED              1628
#define IDS_INVALID_COMMAND_LINE        1629
#define IDS_USAGE_UA                    1630
#define IDS_USAGE_UW                    1631
#define IDS_USAGE_UM                    1632
#define IDS_USAGE_US                    1633
#define IDS_REPLACE_FILE                1635
#define IDS_WININET_TOO_OLD             1643
#define IDS_NO_PRIVILEGES               1644
#define IDS_DOTNET_INSTALL_ERROR        1645
#define IDS_DOTNET_QUESTION             1646
#define IDS_UNSUPPORTED_OS_SP3          1648
#define IDS_JSHARP_QUESTION             1649
#define IDS_ALSO_INSTALLS_DOTNET        1650
#define IDS_UNSUPPORTED_OS_W2K          1651
#define IDS_EXTRACTING                  1664
#define IDS_DOWNLOADING_FILE_N_OF_M     1671
#define IDS_INSTANCE_PROMPT             1702
#define IDS_NEW_INSTANCE                1703
#define IDS_EXISTING_INSTANCE           1704
#define IDS_DEFAULT_INSTANCE            1705
#define IDS_COLUMN_PRODUCT_NAME         1707
#define IDS_COLUMN_LOCATION             1708
#define IDS_PATCH_INSTANCE_PROMPT       1710
#define IDS_PATCH_ALL_INSTANCES         1711
#define IDS_PATCH_ONE_INSTANCE          1712
#define IDS_MSI_45_REQUIRED             1713
#define IDS_DECOMPRESSING               1714
// The column texts are not one run: counting on from IDS_COLUMN_PRODUCT_NAME, 1707 + 2 gives 1709,
// which is IDS_INVALID_INSTANCE and has no text. Use each column's id by name.
#define IDS_COLUMN_VERSION              1715
#define IDS_SELECT_LANGUAGE             1812
#define IDS_LANGUAGE_OK                 1813
#define IDS_WIZARD                      1815
#define IDS_LANGUAGE_CANCEL             1822
#define IDS_WIZARD_TITLE                1887
#define IDS_ENTER_PASSWORD              2156

// Message ids that are result codes only: no text in the string table.
#define IDS_LAUNCH_FAILED               1157  // no text
// LoadString returns 0 for an id without a text, so none of these can be shown by looking it up.
// Their numbers lie among those of the texts (1209 between 1208 and 1210), so check this group too
// before giving a new message a number that seems free.
#define IDS_WRONG_PASSWORD              1209  // no text
#define IDS_CACHE_FOLDER_NEEDED         1610  // no text
#define IDS_ENGINE_LOAD_FAILED          1670  // no text
#define IDS_INVALID_INSTANCE            1709  // no text
#define IDS_NO_ENGINE_LIBRARY           7001  // no text
