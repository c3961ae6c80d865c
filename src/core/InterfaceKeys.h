// Every language-file key the code asks for, by section. Both shipped language files hold
// each of them (a test checks it); code that asks for a new key adds it here and to both files.
#pragma once

struct TInterfaceKey {
    const char* section;
    const char* key;
};

inline constexpr TInterfaceKey kInterfaceKeys[] = {
    {"Description", "Language"},
    {"Description", "LCID"},
    // message-box buttons and the countdown unit
    {"Messages", "MsgButton_Ok"},
    {"Messages", "MsgButton_Cancel"},
    {"Messages", "MsgButton_Abort"},
    {"Messages", "MsgButton_Retry"},
    {"Messages", "MsgButton_Ignore"},
    {"Messages", "MsgButton_Yes"},
    {"Messages", "MsgButton_No"},
    {"Messages", "MsgButton_All"},
    {"Messages", "MsgButton_NotToAll"},
    {"Messages", "MsgButton_YesToAll"},
    {"Messages", "MsgButton_Help"},
    {"Messages", "MeasurmentSec"},
    // start window messages
    {"Messages", "StartForm_Init"},
    {"Messages", "StartForm_AlreadyRuning"},
    {"Messages", "StartForm_ReadConfig"},
    {"Messages", "StartForm_ReadInterface"},
    {"Messages", "StartForm_RestoreDBFile"},
    {"Messages", "StartForm_ShowParam"},
    {"Messages", "StartForm_ChangeViewMode"},
    // default users and groups
    {"Messages", "DefUsrGrA"},
    {"Messages", "DefUsrGrU"},
    {"Messages", "DefUsrGrG"},
    {"Messages", "DefUsrInfA"},
    {"Messages", "DefUsrInfU"},
    {"Messages", "DefUsrInfG"},
    {"Messages", "DefUsrA"},
    {"Messages", "DefUsrU"},
    {"Messages", "DefUsrG"},
    {"Messages", "DefUsrGrError"},
    {"Messages", "DefUsrDUError"},
    // built-in schedules and the schedule page's channel list
    {"Messages", "ScheduleSysGroupCont"},
    {"Messages", "ScheduleSysGroupMotn"},
    {"Messages", "DlgSysSetSct_UnDefChannel"},
    // main window and command set
    {"Messages", "DlgMainNotAvailable"},
    {"Messages", "DlgName_SystemSetup"},
    {"Messages", "DlgName_ArchiveWindow"},
    {"Messages", "DlgName_DataBaseManager"},
    {"Messages", "DlgName_ConnectDevice"},
    {"Messages", "DlgName_ChannelSettings"},
    {"Messages", "DlgName_Presentation"},
    {"Messages", "DlgName_CheckDevice"},
    {"Messages", "DlgName_ConvertStatus"},
    {"Messages", "DlgMainChConfigNotSelect"},
    {"Messages", "DlgMainNeedCapturePath"},
    {"Messages", "DlgMainSetCapturePath"},
    {"Messages", "DlgRecFileConv_Processing"},
    // conversion queue and its status window
    {"Messages", "DlgRecFileConv_Failed"},
    {"Messages", "DlgRecFileConv_NoStream"},
    {"Messages", "DlgRecFileConv_AddNewTask"},
    {"DlgConvertStatus", "self"},
    {"DlgConvertStatus", "lblStatusNotReady"},
    {"DlgConvertStatus", "lblStatusFinished"},
    {"DlgConvertStatus", "btnTerminate"},
    // the system object
    {"Messages", "System_SettingsMissing"},
    {"Messages", "DlgDBManager_OnNeedFiles"},
    {"Messages", "JoyPTZOSDInfo"},
    {"Messages", "JoyPTZOSDMoveLRTB"},
    {"Messages", "JoyPTZOSDCmdZoom"},
    {"Messages", "JoyPTZOSDCmdFocus"},
    // archive window and its dialogs
    {"Messages", "IPDEviceLogErrNoHost"},
    {"Messages", "DlgIPDevNeedAtLeastOneChannel"},
    {"Messages", "DlgArchiveNeedCapturePath"},
    {"Messages", "DlgName_DownloadFiles"},
    {"Messages", "DlgArchiveEngineBusy"},
    {"DlgSelRecSource", "self"},
    {"DlgPlaybackFileSrc", "self"},
    {"DlgPlaybackFilter", "self"},
    {"DlgRecordList", "self"},
    {"FrmArchiveControl", "self"},
    // start window
    {"DlgStart", "self"},
    {"DlgStart", "btnClose"},
};
