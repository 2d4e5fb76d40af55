#include <iconv.h>

#include <cerrno>

#include "qellib/common/utils/utf8.h"
#include "qellib/common/utils/utils.h"

namespace vdr::utils {

namespace {

// One conversion descriptor per direction and thread: iconv descriptors carry state and
// must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The whole input converted, or false when any of it cannot be.
  bool Run(std::string_view in, std::string& out) {
    out.clear();
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    if (in.empty()) return true;
    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    std::size_t done = 0;
    while (true) {
      char* dst = out.data() + done;
      std::size_t dst_left = out.size() - done;
      std::size_t rc = iconv(cd_, src_left ? &src : nullptr, src_left ? &src_left : nullptr, &dst, &dst_left);
      done = out.size() - dst_left;
      if (rc != static_cast<std::size_t>(-1)) {
        if (src_left == 0) {
          // Flush any shift state into the output.
          char* fdst = out.data() + done;
          std::size_t fleft = out.size() - done;
          if (iconv(cd_, nullptr, nullptr, &fdst, &fleft) == static_cast<std::size_t>(-1)) return false;
          done = out.size() - fleft;
          break;
        }
        continue;
      }
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      return false;  // EILSEQ (not representable / not valid input) or EINVAL (truncated)
    }
    out.resize(done);
    return true;
  }

 private:
  iconv_t cd_;
};

std::pair<std::string, bool> Convert(Converter& c, std::string_view in) {
  std::string out;
  if (!c.Run(in, out)) return {"", false};
  return {std::move(out), true};
}

}  // namespace

std::pair<std::string, bool> GBKEncoder(std::string_view text) {
  thread_local Converter c("GBK", "UTF-8");
  return Convert(c, text);
}

std::pair<std::string, bool> GBKEncoderUseLen(std::string_view text, int64_t count) {
  if (count <= 0) return GBKEncoder("");
  std::size_t pos = 0;
  for (int64_t k = 0; k < count && pos < text.size(); ++k) pos += utf8::Decode(text, pos).size;
  return GBKEncoder(text.substr(0, pos));
}

std::pair<std::string, bool> GBKDecoder(std::string_view bytes) {
  thread_local Converter c("UTF-8", "GBK");
  return Convert(c, bytes);
}

std::pair<std::string, bool> GB18030Decoder(std::string_view bytes) {
  thread_local Converter c("UTF-8", "GB18030");
  return Convert(c, bytes);
}

std::pair<std::string, bool> GB18030Encoder(std::string_view text) {
  thread_local Converter c("GB18030", "UTF-8");
  return Convert(c, text);
}

}  // namespace vdr::utils
