/*
 * Feeds a caller's buffer to Beast's parser step by step and turns the parsed head into the
 * server's own request record. Feed pauses once when the head is complete, so the caller can
 * inspect it and set a body cap; later calls carry on from the parser's kept state until the
 * request is done.
 */
#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include "qellib/net/httpd/request_reader.h"

#include <iterator>
#include <limits>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::httpd {

namespace http = boost::beast::http;

RequestReader::RequestReader(std::size_t head_bytes, std::size_t head_fields)
    : head_bytes_(head_bytes), head_fields_(head_fields) {
  parser_.header_limit(static_cast<std::uint32_t>(head_bytes));
  // No cap yet: the route's cap is set once the head names the route. (Not boost::none:
  // the parser compares a declared length against it as an optional, and none loses.)
  parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
}

RequestReader::Step RequestReader::Feed(boost::beast::flat_buffer& in) {
  for (;;) {
    if (parser_.is_done()) {
      // A request without a body is done as soon as its head is, so the head is still reported
      // first; the next Feed then returns kDone, even on an empty buffer.
      if (!head_reported_) {
        head_reported_ = true;
        return HeadChecked();
      }
      return Step::kDone;
    }
    if (parser_.is_header_done() && !head_reported_) {
      head_reported_ = true;
      return HeadChecked();
    }
    if (in.size() == 0) return Step::kMore;
    boost::system::error_code ec;
    std::size_t used = parser_.put(in.data(), ec);
    in.consume(used);
    // Counts what the parser consumed after the head, so for a chunked body the chunk framing is
    // included.
    if (head_reported_) body_bytes_ += used;
    if (ec == http::error::need_more) {
      if (!parser_.is_header_done() && in.size() >= head_bytes_) return Step::kHeadTooLarge;
      return Step::kMore;
    }
    if (ec == http::error::header_limit) return Step::kHeadTooLarge;
    if (ec == http::error::body_limit) return Step::kBodyTooLarge;
    if (ec) return Step::kMalformed;
    // No progress and no error: returning here keeps the loop from spinning on the same bytes.
    if (used == 0 && !parser_.is_header_done()) return Step::kMore;
  }
}

RequestReader::Step RequestReader::HeadChecked() const {
  const auto& msg = parser_.get();
  // The limit itself is allowed: with 100 fields permitted, 100 pass and 101 are too many.
  if (static_cast<std::size_t>(std::distance(msg.begin(), msg.end())) > head_fields_) return Step::kHeadTooLarge;
  // An HTTP/1.1 request names exactly one Host (RFC 9112 §3.2); HTTP/1.0 may name none.
  if (msg.version() >= 11 && msg.count(http::field::host) != 1) return Step::kMalformed;
  return Step::kHead;
}

Request RequestReader::Head() const { return ToRequest(parser_.get()); }

std::optional<std::uint64_t> RequestReader::ContentLength() const {
  auto n = parser_.content_length();
  if (!n) return std::nullopt;
  return *n;
}

// False for a chunked body, which declares no length; the parser's own limit stops that one during
// Feed.
bool RequestReader::DeclaredOver(std::size_t cap) const {
  auto n = ContentLength();
  return n && *n > cap;
}

bool RequestReader::ExpectsContinue() const {
  const auto& msg = parser_.get();
  auto it = msg.find(http::field::expect);
  return it != msg.end() && jsonx::EqualFold(std::string_view(it->value().data(), it->value().size()), "100-continue") && msg.version() >= 11;
}

// An HTTP/1.0 request with "100-continue" is neither unmet here nor waiting in ExpectsContinue.
bool RequestReader::UnmetExpectation() const {
  const auto& msg = parser_.get();
  auto it = msg.find(http::field::expect);
  return it != msg.end() && !jsonx::EqualFold(std::string_view(it->value().data(), it->value().size()), "100-continue");
}

void RequestReader::SetBodyLimit(std::size_t cap) { parser_.body_limit(static_cast<std::uint64_t>(cap)); }

namespace {

// The origin form of an absolute-form target: what follows the scheme and the authority,
// "/" when that is empty or only a query.
std::string OriginForm(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !jsonx::EqualFold(target.substr(0, scheme.size()), scheme)) continue;
    std::string_view rest = target.substr(scheme.size());
    auto at = rest.find_first_of("/?");
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at);
    if (rest.empty() || rest.front() == '?') return "/" + std::string(rest);
    return std::string(rest);
  }
  return std::string(target);
}

}  // namespace

Request ToRequest(const BeastRequest& head) {
  Request req;
  req.method = std::string(head.method_string());
  req.version = head.version();
  req.target = OriginForm(std::string_view(head.target().data(), head.target().size()));
  auto qpos = req.target.find('?');
  // Split before decoding, so an encoded question mark stays in the path: "/a%3Fb?c=1" gives path
  // "/a?b" and query "c=1". Without a "?", qpos is npos and the whole target is the path.
  req.path = UrlDecode(std::string_view(req.target).substr(0, qpos));
  if (qpos != std::string::npos) req.query = req.target.substr(qpos + 1);
  // Repeated fields stay separate entries.
  for (const auto& f : head) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return req;
}

}  // namespace vdr::httpd
