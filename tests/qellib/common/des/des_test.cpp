#include "qellib/common/des/des.h"

#include <gtest/gtest.h>

#include "qellib/common/settings/settings.h"
#include "tests/support/testsupport.h"

using namespace vdr;

namespace {

// Expected cipher texts were computed independently with OpenSSL's command line, e.g.
//   printf '%s' '12345678' |
//       openssl enc -des-ecb -K 6b374877546f6b65 -provider legacy -provider default -base64 -A
// where 6b374877546f6b65 is the hex of "k7HwToke", the first 8 bytes of the key below.
constexpr const char* kKey = "k7HwToken01";  // 11 characters, as deployed keys are

TEST(Des, EnciphersLikeOpenssl) {
  struct Case {
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"", "yes/XqW0qF0="},                     // one block of padding: 12 characters
      {"1234567", "2QjiYBvpIPg="},              // 7 bytes: one block
      {"12345678", "zhr84ohZo9rJ6z9epbSoXQ=="}, // 8 bytes: two blocks, 24 characters
      {"1001SC0012024-03-05", "VsYngrqJHK86VUEyZDFXbGIgkoiH0QSJ"},
      {"房间A101", "DUNHTyc73ZAYRYc3xANPPw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(des::EntryptDesECB(c.plain, kKey), c.cipher) << c.plain;
    EXPECT_EQ(des::EntryptDesECB(c.plain, "k7HwToke"), c.cipher) << "only 8 key bytes count";
    EXPECT_EQ(des::DecryptDESECB(c.cipher, kKey), c.plain);
  }
}

// A key too short fails every call, and says so once per key size.
TEST(Des, ShortKeyFails) {
  vdr::testkit::CaptureStderr();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(des::EntryptDesECB("abc", "short"), "");
    EXPECT_EQ(des::EntryptDesECB("abc", ""), "");
  }
  std::string err = vdr::testkit::CapturedStderr();
  auto count = [&](const std::string& needle) {
    int n = 0;
    for (auto pos = err.find(needle); pos != std::string::npos; pos = err.find(needle, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("EntryptDesECB newCipher error[crypto/des: invalid key size 5]"), 1) << err;
  EXPECT_EQ(count("EntryptDesECB newCipher error[crypto/des: invalid key size 0]"), 1) << err;
  vdr::testkit::CaptureStdout();
  EXPECT_EQ(des::DecryptDESECB("zhr84ohZo9rJ6z9epbSoXQ==", "short"), "");
  EXPECT_EQ(vdr::testkit::CapturedStdout(), "DecryptDES NewCipher error\n");
}

TEST(Des, RefusesBadCipherTexts) {
  vdr::testkit::CaptureStdout();
  EXPECT_EQ(des::DecryptDESECB("not base64!", kKey), "");
  EXPECT_EQ(des::DecryptDESECB("AAAAAAAAAAAAAAAA", kKey), "");  // 12 bytes: not whole blocks
  EXPECT_EQ(vdr::testkit::CapturedStdout(),
            "DecryptDES Decode base64 error\nDecryptDES crypto/cipher: input not full blocks\n");
  EXPECT_EQ(des::DecryptDESECB("", kKey), "");  // no bytes at all
}

TEST(Des, WrongKeyGivesGarbageOrEmptyNeverAFault) {
  // Under "otherkey" OpenSSL gives YfapwnWwumrVF5LFT+MuTA== for "hello world".
  EXPECT_EQ(des::EntryptDesECB("hello world", "otherkey"), "YfapwnWwumrVF5LFT+MuTA==");
  for (const char* key : {"k7HwToke", "00000000", "\xff\xff\xff\xff\xff\xff\xff\xff"}) {
    std::string out = des::DecryptDESECB("YfapwnWwumrVF5LFT+MuTA==", key);
    EXPECT_NE(out, "hello world");
    EXPECT_LE(out.size(), 16u);
  }
}

TEST(Des, Padding) {
  EXPECT_EQ(des::PKCS5Padding("", 8), std::string(8, '\x08'));
  EXPECT_EQ(des::PKCS5Padding("1234567", 8), std::string("1234567\x01"));
  EXPECT_EQ(des::PKCS5Padding("12345678", 8), std::string("12345678") + std::string(8, '\x08'));
  EXPECT_EQ(des::PKCS5UnPadding(std::string("abc\x02\x02")), "abc");
  EXPECT_EQ(des::PKCS5UnPadding(std::string("ab\x09")), "");  // more padding than bytes
  EXPECT_EQ(des::PKCS5UnPadding(""), "");
}

TEST(Des, KeyComesFromTheDeploymentSettings) {
  settings::Deployment d;
  d.DesKey = kKey;
  settings::Set(d);
  EXPECT_EQ(des::DesKey(), kKey);
}

}  // namespace
