// The terminal protocol's command bytes, named once.
//
// Byte 0 of every terminal message is its command. The decoder (can's receive_cmd.cpp,
// other_cmd.cpp), the command builders of package send and the data blocks of package data
// all use these names, so a command byte is written as a number here and nowhere else. Where one byte serves both
// directions (a request and its answer, a setting and its feedback) it has one name.
// Sub-codes (byte 2 of a command family) sit beside their command.
//
// Header only, in a package of its own below data: every package that speaks the terminal
// protocol includes it without depending on the others.
#pragma once

#include <cstdint>

namespace vdr::protocol::cmd {

// --- messages: a command byte up to this value has a 16-bit length header ---------------
inline constexpr uint8_t kLongFormMax = 0x20;

// --- base-data blocks (service → terminal): the goods panels are commands 0, 1 and 2 -----
inline constexpr uint8_t kTeaPanel = 0x00;
inline constexpr uint8_t kPotionPanel = 0x01;
inline constexpr uint8_t kServicePanel = 0x02;
inline constexpr uint8_t kCardBlock = 0x03;
inline constexpr uint8_t kCallBlock = 0x04;
inline constexpr uint8_t kRoomBlock = 0x05;

// --- information screens (service → terminal) -------------------------------------------
inline constexpr uint8_t kPriorQueueWorkers = 0x06;
inline constexpr uint8_t kFreeWorkers = 0x07;
inline constexpr uint8_t kConsumeInfo = 0x08;
inline constexpr uint8_t kHandBrands = 0x09;
inline constexpr uint8_t kConsumeTeaInfo = 0x0A;
inline constexpr uint8_t kDestineInfo = 0x0E;
inline constexpr uint8_t kFiveEqualDivisionTable = 0x0F;

// --- goods and worker requests (terminal → service) -------------------------------------
inline constexpr uint8_t kOrderTea = 0x10;
inline constexpr uint8_t kAddPotion = 0x11;
inline constexpr uint8_t kAddClock = 0x12;
inline constexpr uint8_t kPlanClock = 0x13;
inline constexpr uint8_t kPlanBySex = 0x14;
inline constexpr uint8_t kChooseWorker = 0x15;
inline constexpr uint8_t kNameClock = 0x16;
inline constexpr uint8_t kNameClockPlain = 0x17;
inline constexpr uint8_t kDestineWorker = 0x19;
inline constexpr uint8_t kCustomMenuRequest = 0x29;
inline constexpr uint8_t kChangeGoods = 0x39;
inline constexpr uint8_t kChangeRoom = 0x41;
inline constexpr uint8_t kWorkerClockDetail = 0x46;
inline constexpr uint8_t kQueryDestine = 0x47;
inline constexpr uint8_t kQuery = 0x48;
inline constexpr uint8_t kQueryClientMoney = 0x49;
inline constexpr uint8_t kBringTea = 0x4A;
inline constexpr uint8_t kMainMenu = 0x4E;
inline constexpr uint8_t kSelectBoxChoice = 0x5E;
inline constexpr uint8_t kNumberBoxInput = 0x6C;
inline constexpr uint8_t kSyncBaseDataRequest = 0x97;

// --- firmware transfer (service → terminal) ---------------------------------------------
inline constexpr uint8_t kFirmwareData = 0x18;
inline constexpr uint8_t kFirmwareMainData = 0x1A;
inline constexpr uint8_t kMusicList = 0x1B;
inline constexpr uint8_t kFirmwareModuleData = 0x1C;
inline constexpr uint8_t kFirmwareConfigData = 0x1D;
inline constexpr uint8_t kFirmwareModuleByAddrData = 0x1E;
inline constexpr uint8_t kFirmwareDistribute = 0x55;  // begin / end of a block distribution
inline constexpr uint8_t kFirmwareUpgradeSuccess = 0x67;
inline constexpr uint8_t kStartModuleUpgrade = 0x8B;
inline constexpr uint8_t kModuleUpgrade = 0x8C;

// --- device set-up ----------------------------------------------------------------------
inline constexpr uint8_t kTestExistDevice = 0x20;
inline constexpr uint8_t kNowDateTime = 0x21;
inline constexpr uint8_t kWeather = 0x22;
inline constexpr uint8_t kAskBoardInfo = 0x23;
inline constexpr uint8_t kModifyParameter = 0x24;
inline constexpr uint8_t kMainTitle = 0x25;
inline constexpr uint8_t kRecListVersion = 0x26;
inline constexpr uint8_t kDeviceSetting = 0x85;
inline constexpr uint8_t kSoftReset = 0x86;
inline constexpr uint8_t kTemperatureSetting = 0x87;
inline constexpr uint8_t kExternalEnable = 0x88;
inline constexpr uint8_t kHeartBeat = 0x90;  // and the terminal's "configuration stored"
inline constexpr uint8_t kHuman = 0x91;      // presence sensor 1: settings and its report
inline constexpr uint8_t kConfigData = 0x93;  // ask for / report of the configuration
inline constexpr uint8_t kHuman2 = 0x95;      // presence sensor 2
inline constexpr uint8_t kVeriCode = 0x96;
inline constexpr uint8_t kScreenSaverMode = 0x99;
inline constexpr uint8_t kRefreshModuleStatus = 0xA6;
inline constexpr uint8_t kBaudrateCheck = 0xAB;  // the terminal's check and its answer
// Sub-codes of kHuman / kHuman2 (byte 2 is 0x02, byte 3 the setting).
inline constexpr uint8_t kHumanSetting = 0x02;
inline constexpr uint8_t kHumanEnable = 0x00;
inline constexpr uint8_t kHumanDelay = 0x02;
inline constexpr uint8_t kHumanSwitchDelay = 0x03;
inline constexpr uint8_t kHumanGroupSwitch = 0x04;

// --- dialogs ----------------------------------------------------------------------------
inline constexpr uint8_t kReminderBox = 0x31;
inline constexpr uint8_t kSelectWorker = 0x5C;
inline constexpr uint8_t kReminderSelectBox = 0x5D;
inline constexpr uint8_t kNumberBox = 0x6D;

// --- replies: voice, screens, cards, smart control --------------------------------------
inline constexpr uint8_t kSound = 0x30;
inline constexpr uint8_t kRoomState = 0x33;
inline constexpr uint8_t kGoodsTimePrice = 0x37;  // a time-price block message
inline constexpr uint8_t kCardEnable = 0x34;
inline constexpr uint8_t kWorkerClockTitle = 0x35;
inline constexpr uint8_t kBringingTea = 0x36;
inline constexpr uint8_t kSurface = 0x38;
inline constexpr uint8_t kCustomInfo = 0x50;
inline constexpr uint8_t kBaseDataMarker = 0x54;  // begin / end of a push, a sold-out mark
inline constexpr uint8_t kRoomLamp = 0x58;
inline constexpr uint8_t kHastenClock = 0x64;     // the terminal's answer to a reminder
inline constexpr uint8_t kHastenClockSend = 0x63;
inline constexpr uint8_t kExternalMusicPlay = 0x70;
inline constexpr uint8_t kExternalMusicStop = 0x71;
inline constexpr uint8_t kExternalVolume = 0x73;
inline constexpr uint8_t kQrCode = 0x78;
inline constexpr uint8_t kConsoleModeSwitch = 0x80;
inline constexpr uint8_t kConsoleSingle = 0x7E;
inline constexpr uint8_t kConsoleRead = 0x7D;

// --- console, dimming, scenes, switch panel ---------------------------------------------
inline constexpr uint8_t kConsoleEnable = 0x76;
inline constexpr uint8_t kConsoleShowScenes = 0x77;
inline constexpr uint8_t kConsoleSceneName = 0x79;
inline constexpr uint8_t kConsoleSceneEnable = 0x7A;
inline constexpr uint8_t kConsoleSceneState = 0x7B;
inline constexpr uint8_t kConsoleState = 0x7C;      // switch states the console reports
inline constexpr uint8_t kConsoleModeIndex = 0x7F;  // the scene the console reports
inline constexpr uint8_t kBrightness = 0x81;
inline constexpr uint8_t kBrightnessLevel = 0x02;  // sub-codes of kBrightness
inline constexpr uint8_t kBrightnessName = 0x01;
inline constexpr uint8_t kRoomLampSetting = 0x82;
inline constexpr uint8_t kBrightnessGradient = 0x9F;
inline constexpr uint8_t kSwitchPanel = 0xA2;
inline constexpr uint8_t kSwitchPanelEnable = 0x10;  // sub-code of kSwitchPanel

// --- call bells, door and door cards (0x94 is one family) -------------------------------
inline constexpr uint8_t kCall = 0x40;
inline constexpr uint8_t kReminderBoxAnswer = 0x42;
inline constexpr uint8_t kCard = 0x43;
inline constexpr uint8_t kSurfaceCode = 0x44;
inline constexpr uint8_t kSurfaceCode2 = 0x45;
inline constexpr uint8_t kRcCall = 0x8D;  // bell enrolment: the setting and its report
inline constexpr uint8_t kRcCallMessage = 0x8E;  // a bell key press (in), import mode (out)
inline constexpr uint8_t kRcCallClear = 0x8F;
inline constexpr uint8_t kDoor = 0x94;    // door card read (in), door commands (out)
inline constexpr uint8_t kDoorSound = 0x01;       // sub-codes of kDoor
inline constexpr uint8_t kDoorCardEnable = 0x03;
inline constexpr uint8_t kDoorState = 0x04;
inline constexpr uint8_t kDoorCardSwitch = 0x05;

// --- device reports (terminal → service) ------------------------------------------------
inline constexpr uint8_t kSerialNumber = 0x4B;
inline constexpr uint8_t kVersion = 0x4C;
inline constexpr uint8_t kTemperature = 0x4D;
inline constexpr uint8_t kDetection = 0x4F;
inline constexpr uint8_t kPowerOn = 0x53;
inline constexpr uint8_t kBaseDataUpdated = 0x60;
inline constexpr uint8_t kAbnormalRestart = 0x98;
inline constexpr uint8_t kModuleState = 0x9D;  // read request and its report
inline constexpr uint8_t kPowerConsumption = 0x9E;
inline constexpr uint8_t kModuleState2 = 0xA0;
inline constexpr uint8_t kDebugInfo = 0xFC;
inline constexpr uint8_t kStackState = 0xFD;
inline constexpr uint8_t kRoomLampConfigChanged = 0xFE;

// --- peripherals ------------------------------------------------------------------------
inline constexpr uint8_t kIrcCode = 0x92;
inline constexpr uint8_t kBluetoothModule = 0x9B;
inline constexpr uint8_t kBluetoothEnable = 0x08;  // sub-codes of kBluetoothModule
inline constexpr uint8_t kBluetoothCtrlState = 0x09;
inline constexpr uint8_t kBluetoothConnMac = 0x06;

}  // namespace vdr::protocol::cmd
