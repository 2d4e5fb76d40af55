// The room automation and smart-task hooks the dispatch calls: checkRoomSmartControl is the
// room automation of smart_center_console.h, GetSmartTaskMessage the smart-task flows of
// smart_task_config.h. Declared here, below the dialog helpers and the operation context that
// call them; built in device/smart_room_control.cpp beside the automation they run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// Operation 0: the room's current state.
inline constexpr int kRoomControlCurrent = 0;

// The room-automation command (lamp, scene, fog glass; only the changed parts marked) for
// the room's state, or nothing when the room's state could not be read.
std::optional<send::SmartControlCmd> checkRoomSmartControl(const std::string& roomID, int operation);
// Runs the room's smart-task flow for one room-task record.
void GetSmartTaskMessage(const ReceiveTaskMessage& msg);

// Test seams: replace the two hooks (nullptr restores the built-in ones).
using RoomControlSource = std::function<std::optional<send::SmartControlCmd>(const std::string& roomID, int operation)>;
void SetRoomControlSource(RoomControlSource source);
using SmartTaskHandler = std::function<void(const ReceiveTaskMessage& msg)>;
void SetSmartTaskHandler(SmartTaskHandler handler);

}  // namespace vdr::work
