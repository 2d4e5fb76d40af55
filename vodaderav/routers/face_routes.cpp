// The face cameras' capture push. The camera never learns the outcome: it is answered the
// JSON text "" at once — with status 400 when the body is not a capture (also when it is
// over the cap or nested past 64 levels), else with 200 once the capture is queued for
// processing (or dropped from a full queue).
#include "vodaderav/face/capture_queue.h"
#include "vodaderav/routers/routers.h"

namespace vdr::routers {
namespace {

// A capture carries one JPEG face picture in Base64; far larger is not a camera's.
constexpr std::size_t kMaxCapture = 4 * 1024 * 1024;
constexpr const char* kEmptyJSONText = "\"\"";

void GetFaceImage(app::Gin& g) {
  face::SnapFaceImage capture;
  const bool bound = app::DecodeBody(g.Req.body, capture).ok();
  if (bound) (void)face::OfferCapture(std::move(capture));
  g.Res.status = bound ? 200 : 400;
  g.Res.Set("Content-Type", "application/json; charset=utf-8");
  g.Res.body = kEmptyJSONText;
}

}  // namespace

void RegisterFaceRoutes(Engine& r) {
  r.DevicePost("/api/face/face", GetFaceImage, kMaxCapture, kEmptyJSONText);
  face::PublishCaptureCounts();
}

}  // namespace vdr::routers
