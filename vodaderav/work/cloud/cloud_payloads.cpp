// The JSON form of the cloud pushes' payloads, apart from their handlers: only this file
// compiles the JSON library, so a change to a handler recompiles without it.
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/work/cloud/cloud_topics.h"

namespace vdr::work {

VDR_JSON_NAMED(MqttRoomState, (RefreshAll, "refreshAll"), (Cmd, "Cmd"), (RoomID, "roomId"),
               (ChangeRoomIDs, "changeRoomIds"))
VDR_JSON_NAMED(CommData, (Id, "Guid"), (CommType, "CommType"), (CommCommand, "CommCommand"),
               (CommContent, "CommContent"), (Source, "Source"), (ComputerName, "ComputerName"), (State, "State"),
               (Remark, "Remark"), (IsMoneySaveCard, "IsMoneySaveCard"), (CardPassword, "CardPassword"))
VDR_JSON_NAMED(SRTContent, (ForwardRoomID, "rorwardRoomId"), (RoomID, "roomId"), (WorkerID, "workerId"),
               (Value, "value"), (RemindType, "remindType"), (GoodsName, "goodsName"), (Amount, "amount"),
               (Print, "printer"), (Remark, "remark"))

Status DecodePayload(std::string_view text, MqttRoomState& out) { return jsonx::DecodeText(text, out); }
Status DecodePayload(std::string_view text, CommData& out) { return jsonx::DecodeText(text, out); }
Status DecodePayload(std::string_view text, SRTContent& out) { return jsonx::DecodeText(text, out); }

}  // namespace vdr::work
