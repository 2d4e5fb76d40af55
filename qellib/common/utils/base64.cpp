/*
 * Converts between bytes and padded base64 with OpenSSL's block functions. The decoder skips line
 * breaks and checks characters, padding and length itself first, so that an error can name the
 * position in the caller's own text.
 */
#include <openssl/evp.h>

#include <vector>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"

namespace vdr::utils {

namespace {
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Four characters for every three bytes begun, plus the terminating NUL that EVP_EncodeBlock
  // writes: 4 bytes need 8 + 1, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  std::vector<std::size_t> at;  // input position of each kept character, for the error text
  at.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' || text[k] == '\n') continue;
    clean += text[k];
    at.push_back(k);
  }
  auto bad = [&](std::size_t k) {
    // Positions count the skipped line breaks: in "QU\nJ*" the bad character is kept as number 3
    // but reported at byte 4.
    return Error(gofmt::Sprintf("illegal base64 data at input byte %d", static_cast<int64_t>(k < at.size() ? at[k] : text.size())));
  };
  for (std::size_t k = 0; k < clean.size(); ++k) {
    char c = clean[k];
    // Padding may only fill the end of the last group: "QQ==" passes, "QQ=A" fails at 2 and "Q==="
    // at 1.
    bool pad = c == '=' && k + 2 >= clean.size() && k % 4 >= 2 && (k + 1 == clean.size() || clean[k + 1] == '=');
    if (!IsBase64Char(c) && !pad) return bad(k);
  }
  // Points at the start of the incomplete group: 6 characters give 4.
  if (clean.size() % 4 != 0) return bad(clean.size() / 4 * 4);
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return bad(0);
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" yields 3, less 2 pads leaves 1.
  std::size_t pads = 0;
  if (clean.back() == '=') ++pads;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pads;
  out.resize(static_cast<std::size_t>(n) - pads);
  return out;
}

}  // namespace vdr::utils
