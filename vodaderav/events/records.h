// The records the inbound decoding hands to the terminal event dispatch: decoded device
// reports and the elements of a business command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vdr::events {

// A call request (protocol::cmd::kCall).
struct CallCommand {
  std::string VoiceFormat;
  std::string Type;
  bool RobotJob = false;
  int64_t IsCancel = 0;
};

// A call-bell key press (protocol::cmd::kRcCallMessage).
struct RccCallCommand {
  uint8_t Address = 0;
  int64_t Ioc = 0;
  int64_t Cmd = 0;
};

// Centre-console switch states (protocol::cmd::kConsoleState).
struct CenterConsoleModeStatus {
  int64_t Status = 0, StatusOne = 0, StatusTwo = 0, StatusThree = 0;
  int64_t Bright = 0, BrightOne = 0, BrightTwo = 0, BrightThree = 0;
  int ModeIndex = 0;
  int64_t Temperature = 0;
};

// Power readings (protocol::cmd::kPowerConsumption).
struct SmartPowerConsumption {
  double Voltage = 0, ElectricCurrent = 0, ActivePower = 0, ApparentPower = 0;
  int64_t PowerFactor = 0;
  double QuantityOfElectricity = 0;
};

// --- elements of a business command ------------------------------------------------------
struct GoodsCommand {
  std::string GoodsId;
  int64_t Amount = 0;
};
struct PlanClockCommand {
  std::string GoodsId;
  uint8_t MaleAmount = 0, FeMaleAmount = 0, AnyAmount = 0;
};
struct NameClockCommand {
  std::string GoodsId, WorkerId, ArchivesID;
  int64_t ClockType = 0;
  std::string DestineOrderID;
};
struct DestineWorkerCommand {
  std::string GoodsId;
  int64_t Pos = 0;
};
struct ChangeRoomCommand {
  std::string RoomID, RoomShowID;
};
struct QueryCommand {
  int64_t QueryType = 0;
  std::string Value;
};
struct ClockCommand {
  int64_t Action = 0, Pos = 0;
  std::string GoodsId, Sex, WorkerId;
};
struct SelectCommand {
  int64_t KeyValue = 0;
};

// One element; a consumer checks the kind with std::get_if, so a mismatch is seen, not misread.
// The plain text is the number entered in a number box (protocol::cmd::kNumberBoxInput).
using CommandData = std::variant<GoodsCommand, PlanClockCommand, NameClockCommand, DestineWorkerCommand,
                                 ChangeRoomCommand, QueryCommand, ClockCommand, SelectCommand, std::string>;
using CommandList = std::vector<CommandData>;

// One decoded business command; Value is set only when the list holds an element.
struct InboundCommand {
  uint8_t Command = 0;
  uint8_t Address = 0;
  std::shared_ptr<const CommandList> Value;
};

// Go-style %v renderings ("{a b c}"), as the operator lines write them.
std::string GoString(const CallCommand& v);
std::string GoString(const RccCallCommand& v);
std::string GoString(const CenterConsoleModeStatus& v);
std::string GoString(const SmartPowerConsumption& v);
std::string GoString(const GoodsCommand& v);
std::string GoString(const PlanClockCommand& v);
std::string GoString(const NameClockCommand& v);
std::string GoString(const DestineWorkerCommand& v);
std::string GoString(const ChangeRoomCommand& v);
std::string GoString(const QueryCommand& v);
std::string GoString(const ClockCommand& v);
std::string GoString(const SelectCommand& v);
std::string GoString(const CommandData& v);
// "&[e1 e2]": the list as the command's value is written.
std::string GoString(const CommandList& v);

}  // namespace vdr::events
