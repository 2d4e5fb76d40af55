#include <cstdio>
#include <cstring>

#include "qellib/common/qellog/qellog.h"

int main(int argc, char** argv) {
  bool test_mode = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "-debug") == 0) {
      test_mode = true;
    } else {
      std::fprintf(stderr, "Usage of %s:\n  -debug\n    \xE6\xB5\x8B\xE8\xAF\x95\xE6\xA8\xA1\xE5\xBC\x8F\n", argv[0]);
      return 2;
    }
  }
  vdr::qellog::InitLogger(test_mode);
  vdr::qellog::ClearLogsBeforeDay();
  return 0;
}
