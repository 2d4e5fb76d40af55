// The DES text cipher: DES in ECB mode with PKCS#5 padding, Base64 text outside.
//
// Used for the daily token of the hardware configuration service. Failures give the
// empty text (with a line on the standard error log or standard output); nothing here
// ends the process. Stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vdr::des {

// The library's key, a deployment setting (never logged).
std::string DesKey();

// Base64 of the DES-ECB encryption of the padded plain bytes under the first 8 key bytes;
// "" when the key has fewer than 8 bytes.
std::string EntryptDesECB(std::string_view plain, std::string_view key);
// The plain text of such a Base64 text; "" when it does not decode or is not whole
// blocks, or when its padding is impossible.
std::string DecryptDESECB(std::string_view cipher_text, std::string_view key);

// Appends n bytes of value n, n = block − len mod block (1..block).
std::string PKCS5Padding(std::string_view bytes, std::size_t block_size);
// Removes as many bytes as the last byte says; "" when that is more than there are.
std::string PKCS5UnPadding(std::string_view bytes);

}  // namespace vdr::des
