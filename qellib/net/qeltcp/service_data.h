// The assistant job: a print or voice job for the assistant programs on the shop's desk
// computers. It travels as JSON from the cloud and in the stored job rows, and as an XML
// document on the assistant link (toXML).
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/record.h"

namespace vdr::qeltcp {

struct QelServiceData {
  std::string PrintID;    // print job id, sent back to the cloud when the job is done
  std::string TopicName;  // cloud topic of that acknowledgement
  int64_t Command = 0;    // job command; 17 marks a terminal reminder
  std::string Content;    // the job's text (Base64 on the link)
  int64_t Source = 0;     // 1 for the service's own announcements
  std::string GuID;       // job id
  std::string Computer;   // desk computer that runs the job
  std::string Printer;
  std::string SoundDevice;
  int64_t PlaySyc = 0;   // play setting of the sound set-up (its time value)
  int64_t PlayType = 0;  // play mode of the sound set-up
  int64_t IsNewInterface = 0;
  bool operator==(const QelServiceData&) const = default;
};
VDR_JSON_NAMED(QelServiceData, (PrintID, "printId"), (TopicName, "topicName"), (Command, "command"),
               (Content, "content"), (Source, "source"), (GuID, "guid"), (Computer, "computer"),
               (Printer, "printer"), (SoundDevice, "soundDevice"), (PlaySyc, "playSyc"), (PlayType, "playType"),
               (IsNewInterface, "isNewInterface"))

}  // namespace vdr::qeltcp
