// The call-bell registration mode record.
#include "vodaderav/work/smart_rcc_call.h"

#include <atomic>

namespace vdr::work {

namespace {
// Never destroyed: pool and wheel tasks may read it while the process exits.
std::atomic<std::shared_ptr<const RccCallRegisterModel>>& model() {
  static auto* m = new std::atomic<std::shared_ptr<const RccCallRegisterModel>>(
      std::make_shared<const RccCallRegisterModel>(initRccCallRegModel()));
  return *m;
}
}  // namespace

RccCallRegisterModel initRccCallRegModel() { return RccCallRegisterModel{0, false, 8, 8}; }

std::shared_ptr<const RccCallRegisterModel> RccCallRegModel() { return model().load(); }

void SetRccCallRegModel(RccCallRegisterModel m) {
  model().store(std::make_shared<const RccCallRegisterModel>(std::move(m)));
}

}  // namespace vdr::work
