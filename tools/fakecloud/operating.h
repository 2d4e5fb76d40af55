// Scripting the front-desk operation endpoint: replies per operation code, in turn, from
// code or from a scenario directory, and the operations the service sent.
//
// A scenario directory holds, per operation code, either one reply file "<code>.json"
// (every request of that code gets it) or a numbered sequence "<code>-1.json",
// "<code>-2.json", ... (the requests get them in turn; the last repeats). Each file is the
// whole reply body, envelope included, as the cloud would send it.
#pragma once

#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::fakecloud {

// The body of an accepted envelope holding one operation result.
std::string OperationReplyText(int resultCode, int errorCode, const std::string& resultCodeDes,
                               const std::string& errorCodeDes = "");

// Operation `code` answers these replies in turn; the last one repeats.
void ScriptOperation(FakeCloud& cloud, int code, std::vector<Reply> replies);
// Shorthand: the operation answers one result for every request.
void AnswerOperation(FakeCloud& cloud, int code, int resultCode, int errorCode, const std::string& resultCodeDes,
                     const std::string& errorCodeDes = "");

// Loads a scenario directory (see above).
Status LoadOperationScenario(FakeCloud& cloud, const std::string& dir);

// One operation request as the service sent it.
struct RecordedOperation {
  int code = -1;
  std::string value;  // the operationValue text
  std::string operatorId;
  std::string shopId;
  std::string platformType;
  RecordedRequest request;
};

// The operation requests received so far, in order (optionally of one code only).
std::vector<RecordedOperation> RecordedOperations(const FakeCloud& cloud, int code = -1);

}  // namespace vdr::fakecloud
