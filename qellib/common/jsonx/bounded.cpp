/*
 * Runs the text through a SAX parse whose handler both builds the tree and counts the open arrays
 * and objects. The handler writes into a root that must outlive it, and remembers whether depth
 * ended the parse so that the right error can be chosen afterwards.
 */
#include "qellib/common/jsonx/bounded.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace vdr::jsonx {
namespace {

using Json = nlohmann::json;

// nlohmann's own tree builder, stopped when an array or object opens past the bound
// (a handler that answers false ends the parse at once).
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  BoundedBuilder(Json& root, int max_depth) : Base(root, true), max_depth_(max_depth) {}

  // Open must come first: when it refuses, the base builder never creates the node.
  bool start_object(std::size_t n) { return Open() && Base::start_object(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool start_array(std::size_t n) { return Open() && Base::start_array(n); }
  bool end_array() { return --depth_, Base::end_array(); }

  bool too_deep() const { return too_deep_; }

 private:
  bool Open() {
    // With a bound of 2, "[[[" counts 1, 2, 3 and stops at the third bracket.
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<Json> ParseBounded(std::string_view text, int max_depth) {
  Json root;
  BoundedBuilder builder(root, max_depth);
  try {
    const bool done = Json::sax_parse(text.begin(), text.end(), &builder);
    // Tested before `done`, since a depth stop also makes sax_parse return false.
    if (builder.too_deep()) return Error(kTooDeep, ErrorCode::kInvalid);
    if (!done) return Error("invalid JSON text", ErrorCode::kInvalid);
  } catch (const std::exception& e) {
    return Error(e.what(), ErrorCode::kInvalid);
  }
  return root;
}

}  // namespace vdr::jsonx
