/*
 * Turns replies into operation handlers and reads recorded operation requests back.
 * AnswerOperation wraps a single result, and LoadOperationScenario builds one reply list per code
 * from files; both end in ScriptOperation, whose handler walks its list with a shared counter.
 * RecordedOperations works in the other direction, parsing the bodies the cloud has recorded for
 * the operation path.
 */
#include "tools/fakecloud/operating.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vdr::fakecloud {
namespace {

constexpr const char* kOperationPath = "/api/k7/operating";

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty text.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const nlohmann::json* FindFold(const nlohmann::json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const auto& k = it.key();
    // Equal lengths also keep key[i] in range in the loop below.
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return &it.value();
  }
  return nullptr;
}

// Only JSON strings are returned; a number gives "" just as a missing field does.
std::string TextOf(const nlohmann::json& obj, const std::string& key) {
  const auto* v = FindFold(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

std::string OperationReplyText(int resultCode, int errorCode, const std::string& resultCodeDes,
                               const std::string& errorCodeDes) {
  // ordered_json keeps the fields in the order written here. The 200 passed to EnvelopeText is the
  // envelope's own code, so a resultCode of 400 still travels in an accepted envelope.
  nlohmann::ordered_json data = {{"resultCode", resultCode},
                                 {"errorCode", errorCode},
                                 {"errorCodeDes", errorCodeDes},
                                 {"resultCodeDes", resultCodeDes}};
  return EnvelopeText(200, data.dump());
}

void ScriptOperation(FakeCloud& cloud, int code, std::vector<Reply> replies) {
  // An empty list registers nothing; past this point size() - 1 would wrap around and the index
  // would run off the list.
  if (replies.empty()) return;
  auto list = std::make_shared<const std::vector<Reply>>(std::move(replies));
  // Copies of the handler share this counter, and it is atomic because requests arrive on several
  // threads.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  cloud.HandleOperation(code, [list, next](const RecordedRequest&, const std::string&) {
    std::size_t k = next->fetch_add(1);
    // With three replies the requests get indexes 0, 1, 2, 2 and so on.
    return (*list)[std::min(k, list->size() - 1)];
  });
}

void AnswerOperation(FakeCloud& cloud, int code, int resultCode, int errorCode, const std::string& resultCodeDes,
                     const std::string& errorCodeDes) {
  ScriptOperation(cloud, code, {Reply{200, OperationReplyText(resultCode, errorCode, resultCodeDes, errorCodeDes)}});
}

Status LoadOperationScenario(FakeCloud& cloud, const std::string& dir) {
  namespace fs = std::filesystem;
  // With an error code, a missing path makes is_directory return false instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Error("fakecloud: no scenario directory " + dir);
  static const std::regex single(R"((\d+)\.json)");
  static const std::regex numbered(R"((\d+)-(\d+)\.json)");
  // Directory order is unspecified, so the inner map sorts the steps by number: 2 comes before 10,
  // which sorting by name would reverse. Gaps close up, so steps 1 and 3 become the first and
  // second replies.
  std::map<int, std::map<int, Reply>> byCode;  // code → step → reply
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::smatch m;
    if (std::regex_match(name, m, single)) {
      // Step 0 puts "9.json" ahead of "9-1.json" if a directory holds both.
      byCode[std::stoi(m[1])][0] = Reply{200, ReadFile(entry.path())};
    } else if (std::regex_match(name, m, numbered)) {
      byCode[std::stoi(m[1])][std::stoi(m[2])] = Reply{200, ReadFile(entry.path())};
    }
  }
  for (auto& [code, steps] : byCode) {
    std::vector<Reply> replies;
    for (auto& [step, reply] : steps) replies.push_back(std::move(reply));
    ScriptOperation(cloud, code, std::move(replies));
  }
  return {};
}

std::vector<RecordedOperation> RecordedOperations(const FakeCloud& cloud, int code) {
  std::vector<RecordedOperation> out;
  for (const auto& req : cloud.Requests("POST", kOperationPath)) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    RecordedOperation op;
    // The code stays -1 if the body does not parse or the type is not an integer. Such requests
    // appear only when no code is asked for.
    if (const auto* t = FindFold(body, "operationType"); t != nullptr && t->is_number_integer()) op.code = t->get<int>();
    if (code >= 0 && op.code != code) continue;
    op.value = TextOf(body, "operationValue");
    op.operatorId = TextOf(body, "operatorId");
    op.shopId = TextOf(body, "shopId");
    op.platformType = TextOf(body, "platformType");
    op.request = req;
    out.push_back(std::move(op));
  }
  return out;
}

}  // namespace vdr::fakecloud
