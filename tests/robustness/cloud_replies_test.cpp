// Random and mutated JSON through the reply parsing of the cloud client, the record
// decoding of the services and the configuration file: every input gives a value or a
// clear error, never a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "pkg/http/envelope.h"
#include "pkg/http/qelhttp.h"
#include "pkg/setup/setup.h"
#include "tests/robustness/robust.h"
#include "tests/support/testsupport.h"
#include "vodaderav/service/call.h"
#include "vodaderav/service/canlist.h"
#include "vodaderav/service/config_service.h"
#include "vodaderav/service/goods.h"
#include "vodaderav/service/hardware.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/room.h"

namespace vdr {
namespace {

// Random JSON texts: values of every type under the keys the records use, with numbers at
// and past the limits, and now and then invalid bytes.
class JsonGen {
 public:
  explicit JsonGen(uint32_t seed) : rng_(seed) {}

  std::string Value(int depth) {
    switch (rng_() % (depth > 3 ? 6 : 8)) {
      case 0: return "null";
      case 1: return rng_() % 2 ? "true" : "false";
      case 2: return Number();
      case 3: return Str();
      case 4: return std::to_string(static_cast<int32_t>(rng_()));
      case 5: return "\"\"";
      case 6: {
        std::string s = "[";
        for (int n = static_cast<int>(rng_() % 4); n > 0; --n) s += Value(depth + 1) + (n > 1 ? "," : "");
        return s + "]";
      }
      default: return Object(depth + 1);
    }
  }
  std::string Object(int depth) {
    static const char* keys[] = {"code", "data", "msg", "id", "autoID", "name", "index", "showId", "type",
                                 "canAddress", "roomId", "goodsID", "price", "state", "list", "total",
                                 "resultCode", "errorCode", "MQTT", "Port", "TenantID", "ShopID", "Sync",
                                 "NetCan", "ShowLog", "Url", "ID", "Code", "Data"};
    std::string s = "{";
    for (int n = static_cast<int>(rng_() % 6); n > 0; --n) {
      s += "\"" + std::string(keys[rng_() % std::size(keys)]) + "\":" + Value(depth + 1);
      if (n > 1) s += ",";
    }
    return s + "}";
  }
  // A reply: mostly an envelope, whose data is a list of records or one record.
  std::string Reply() {
    std::string data = rng_() % 2 ? "[" + Object(1) + "," + Object(1) + "]" : Value(1);
    return "{\"code\":" + (rng_() % 2 ? std::string("200") : Value(2)) + ",\"data\":" + data + ",\"msg\":" + Value(2) + "}";
  }
  // Damage: cut, flipped bytes, invalid UTF-8, stray text.
  std::string Mutate(std::string s) {
    const int edits = static_cast<int>(rng_() % 3);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      switch (rng_() % 5) {
        case 0: s.resize(rng_() % s.size()); break;
        case 1: s[rng_() % s.size()] = static_cast<char>(rng_()); break;
        case 2: s.insert(rng_() % s.size(), "\xff\xfe\xc3"); break;
        case 3: s.insert(rng_() % s.size(), "\"\\ud800\""); break;
        default: s.insert(rng_() % s.size(), ",,]}"); break;
      }
    }
    return s;
  }
  uint32_t Next() { return rng_(); }

 private:
  std::string Number() {
    static const char* nums[] = {"0", "-0", "1.5", "-1", "2147483648", "-2147483649", "4294967296",
                                 "9223372036854775807", "9223372036854775808", "18446744073709551616",
                                 "-9223372036854775809", "1e308", "1e400", "-1e400", "1e-400", "3.4e39",
                                 "255", "256", "65536", "0.0000001", "123456789012345678901234567890"};
    return nums[rng_() % std::size(nums)];
  }
  std::string Str() {
    static const char* strs[] = {"\"abc\"", "\"设备\"", "\"\\u0000\"", "\"\\uDFFF\"", "\"\\\"\"", "\"12\"",
                                 "\"true\"", "\"\xe4\xb8\"", "\"\\n\\t\""};
    return strs[rng_() % std::size(strs)];
  }
  std::mt19937 rng_;
};

// How many inputs gave a value and how many an error, so that a test sees both answers.
struct Answers {
  int values = 0, errors = 0;
};
Answers answers;

// What a decoded record is later used for: encoding it again, for logs and files. The
// encoding reads back into the same record: what was decoded is a value of the record's
// own types, nothing the record cannot hold.
template <class R>
void EncodesAndReadsBack(const R& rec) {
  const std::string text = jsonx::Dump(jsonx::Encode(rec));
  R again{};
  auto st = jsonx::DecodeText(text, again);
  ASSERT_TRUE(st.ok()) << st.error().text << " in " << text;
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(again)), text);
}
template <class T>
void EncodesAndReadsBack(const http::Envelope<T>& env) {
  EncodesAndReadsBack(env.data);
}

// A decode's answer: a value that encodes and reads back, or an error with its text.
template <class R>
void ValueOrError(const Status& st, const R& rec) {
  if (st.ok()) {
    ++answers.values;
    EncodesAndReadsBack(rec);
  } else {
    ++answers.errors;
    EXPECT_FALSE(st.error().text.empty());
  }
}

// The reply as the client hands it on: parsed once, then decoded into the record.
template <class R>
void AsReply(const std::string& body) {
  R out{};
  auto parsed = http::QelRemoteService::ParseBody(body);
  if (!parsed.ok()) {
    ++answers.errors;
    EXPECT_FALSE(parsed.ErrorText().empty());
    return;
  }
  ValueOrError(jsonx::Decode(parsed.value(), out), out);
}

void EveryRecord(const std::string& body) {
  AsReply<http::Envelope<std::vector<service::RoomInfo>>>(body);
  AsReply<http::Envelope<std::vector<service::GoodsTsDetail>>>(body);
  AsReply<http::Envelope<std::vector<service::GoodsTimeGroup>>>(body);
  AsReply<http::Envelope<std::vector<service::Call>>>(body);
  AsReply<http::Envelope<service::OpenResultDTO>>(body);
  AsReply<http::Envelope<jsonx::Json>>(body);
  AsReply<service::HardwareService>(body);
  AsReply<service::ConfigRes>(body);
  service::OfflineConfig offline;
  ValueOrError(jsonx::DecodeText(body, offline), offline);
  std::vector<service::CanList> cans;
  ValueOrError(jsonx::DecodeText(body, cans), cans);
}

TEST(CloudReplies, RandomAndMutatedBodies) {
  JsonGen gen(robust::Seed(9001));
  for (int n = 0; n < robust::Cases(3000); ++n) {
    std::string body = gen.Reply();
    if (gen.Next() % 3 == 0) body = gen.Mutate(body);
    SCOPED_TRACE(body);
    EveryRecord(body);
  }
  // The generator reaches both answers.
  EXPECT_GT(answers.values, 1000);
  EXPECT_GT(answers.errors, 1000);
}

TEST(CloudReplies, EdgeBodies) {
  const std::string bodies[] = {
      "", " ", "null", "[]", "{}", "0", "\"x\"", "{\"code\":200}", "{\"code\":200,\"data\":null}",
      "{\"code\":\"200\"}", "{\"code\":1e400}", "{\"code\":200.0,\"data\":[]}", "{\"data\":[null,null]}",
      "{\"data\":[1,2,3]}", "{\"data\":{\"id\":{}}}", "{\"CODE\":200,\"Code\":500}", "\xef\xbb\xbf{}",
      "{\"msg\":\"\xff\"}", "{\"code\":200}{\"code\":200}", "{\"code\":200} trailing", std::string("{\"msg\":\"a\0b\"}", 14),
      "<html>502 Bad Gateway</html>",
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b);
    EveryRecord(b);
  }
  // Not JSON, or not one JSON value, is an error of the parse before any record sees it.
  for (const std::string b : {"", " ", "\"x", "{\"code\":200}{\"code\":200}", "{\"code\":200} trailing",
                              "<html>502 Bad Gateway</html>"}) {
    SCOPED_TRACE(b);
    auto parsed = http::QelRemoteService::ParseBody(b);
    EXPECT_FALSE(parsed.ok());
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.ErrorText().empty());
    }
  }
  // A whole envelope with a null or empty list is a value.
  for (const std::string b : {"{\"code\":200,\"data\":null}", "{\"code\":200,\"data\":[]}"}) {
    SCOPED_TRACE(b);
    auto parsed = http::QelRemoteService::ParseBody(b);
    ASSERT_TRUE(parsed.ok()) << parsed.ErrorText();
    http::Envelope<std::vector<service::RoomInfo>> rooms;
    EXPECT_TRUE(jsonx::Decode(parsed.value(), rooms).ok());
    EXPECT_TRUE(rooms.data.empty());
  }
  // A wrongly typed field is an error of the record, not a value read some other way.
  for (const std::string b : {"{\"code\":200.0,\"data\":[]}", "{\"code\":\"200\"}", "{\"data\":[1,2,3]}"}) {
    SCOPED_TRACE(b);
    http::Envelope<std::vector<service::RoomInfo>> rooms;
    auto st = jsonx::Decode(http::QelRemoteService::ParseBody(b).value(), rooms);
    EXPECT_FALSE(st.ok());
    if (!st.ok()) {
      EXPECT_FALSE(st.error().text.empty());
    }
  }
}

// A reply nested far deeper than any record: the parse answers an error instead of
// recursing through the whole depth when the value is copied, printed or freed.
TEST(CloudReplies, DeepNestingIsRefused) {
  for (size_t depth : {100u, 20000u, 400000u}) {
    for (const char* open : {"[", "{\"data\":"}) {
      std::string body = "{\"code\":200,\"data\":";
      for (size_t k = 0; k < depth; ++k) body += open;
      body += "1";
      for (size_t k = 0; k < depth; ++k) body += open[0] == '[' ? "]" : "}";
      body += "}";
      SCOPED_TRACE(depth);
      EveryRecord(body);
      auto parsed = http::QelRemoteService::ParseBody(body);
      EXPECT_EQ(parsed.ok(), depth < 10000) << parsed.ErrorText();
      if (!parsed.ok()) {
        EXPECT_EQ(parsed.ErrorText(), "exceeded max depth");
      }
    }
  }
}

struct Amounts {
  float Amount = 0;
};
VDR_JSON(Amounts, Amount)

// A number beyond float's range fails its float field, as a wrongly typed value does,
// instead of becoming infinity.
TEST(CloudReplies, FloatFieldOutOfRange) {
  Amounts a;
  auto st = jsonx::DecodeText(R"({"Amount":1e300})", a);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text.find("Amounts.Amount of type float32"), std::string::npos) << st.error().text;
  ASSERT_TRUE(jsonx::DecodeText(R"({"Amount":-3.4e38})", a).ok());
  EXPECT_FLOAT_EQ(a.Amount, -3.4e38f);
}

// A number past double's range is a clear error of the file, not an exception.
TEST(CloudReplies, ConfigFileNumberOverflow) {
  testkit::TempWorkDir dir;
  std::ofstream("config.json") << "{\"Sync\":{\"Interval\":1e400}}";
  auto r = setup::ReadConfigFile("config.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.ErrorText(), "config.json: number overflow parsing '1e400'");
}

TEST(CloudReplies, ConfigFile) {
  testkit::TempWorkDir dir;
  JsonGen gen(robust::Seed(9002));
  for (int n = 0; n < robust::Cases(1500); ++n) {
    std::string text = gen.Object(0);
    if (gen.Next() % 2 == 0) text = gen.Mutate(text);
    {
      std::ofstream f("config.json", std::ios::binary | std::ios::trunc);
      f << text;
    }
    SCOPED_TRACE(text);
    auto r = setup::ReadConfigFile("config.json");
    if (r.ok()) {
      setup::FillDefaults(r.value());
    } else {
      EXPECT_FALSE(r.ErrorText().empty());
    }
  }
}

}  // namespace
}  // namespace vdr
