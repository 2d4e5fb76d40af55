// The cloud's hardware configuration service as the local records use it: a read of a
// record's copy and a save, each on a path below the configured HardwareServer.
#pragma once

#include <memory>
#include <string>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/result/result.h"

namespace vdr::local {

// The reply's data: result code "200" means carried out; result data is the record (or,
// otherwise, as a rule a text saying why).
struct CloudReply {
  std::string ResultCode;
  jsonx::Json ResultData;
  bool Accepted() const { return ResultCode == "200"; }
  // The refusal text: the result data when it is a text, otherwise its JSON form.
  std::string RefusalText() const;
};

class HardwareCloud {
 public:
  virtual ~HardwareCloud() = default;
  // GET of the path; an error when the call fails or the envelope code is not 200.
  virtual Result<CloudReply> Get(const std::string& path) = 0;
  // POST of the body to the path; an error (the service's own text) unless code 200.
  virtual Status Save(const std::string& path, const jsonx::OJson& body) = 0;
};

inline constexpr int kCloudReads = 11;  // the first read and up to 10 more, no pause

// Reads the record's copy on `path`. A failed read logs `retry_format` at Info once, with
// the error's text ("%s"), and the read is repeated at once up to 10 more times, stopping
// at the first success; the last result is answered.
Result<CloudReply> ReadCloudCopy(HardwareCloud& cloud, const std::string& path, const std::string& retry_format);

// The process-wide client: the hardware configuration service of the configured
// HardwareServer, for the shop identity; tests may install another.
void SetHardwareCloud(std::shared_ptr<HardwareCloud> cloud);
std::shared_ptr<HardwareCloud> GetHardwareCloud();

}  // namespace vdr::local
