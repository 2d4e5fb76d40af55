// One HTTP/1.1 request read from bytes as they arrive, under the server's head limits.
//
// The connection loop owns the socket and its time-outs; this reader only parses. It stops
// once the head is complete, so that the caller can choose the route's body cap before any
// of the body is taken: a body the route would refuse is never buffered.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>

#include "qellib/net/httpd/httpd.h"

namespace vdr::httpd {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

class RequestReader {
 public:
  enum class Step {
    kMore,          // give it more bytes
    kHead,          // the head is complete (reported once): read Head(), then SetBodyLimit
    kDone,          // the whole request is read: Release()
    kHeadTooLarge,  // over the head's byte or field limit: 431
    kBodyTooLarge,  // a chunked body ran over the cap: 413
    kMalformed,     // not HTTP/1.x, or HTTP/1.1 without exactly one Host: 400
  };

  RequestReader(std::size_t head_bytes, std::size_t head_fields);

  // Parses what `in` holds and removes from it what it used; bytes of a following
  // (pipelined) request stay in `in`.
  Step Feed(boost::beast::flat_buffer& in);

  // After kHead: method, target, path, query and headers (no body, no remote).
  Request Head() const;
  // After kHead: the declared body length, when the request declares one.
  std::optional<std::uint64_t> ContentLength() const;
  // After kHead: whether a declared length already passes `cap`.
  bool DeclaredOver(std::size_t cap) const;
  // After kHead: whether the client waits for "100 Continue" before it sends a body.
  bool ExpectsContinue() const;
  // After kHead: whether the request names an expectation other than "100-continue", which
  // the server cannot meet (417).
  bool UnmetExpectation() const;
  // After kHead, before the next Feed: the largest body taken.
  void SetBodyLimit(std::size_t cap);
  // Body bytes taken so far.
  std::uint64_t BodyBytes() const { return body_bytes_; }
  // After kDone: the request with its body.
  BeastRequest Release() { return parser_.release(); }

 private:
  Step HeadChecked() const;

  boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
  std::size_t head_bytes_;
  std::size_t head_fields_;
  bool head_reported_ = false;
  std::uint64_t body_bytes_ = 0;
};

// The request record of a parsed head: version, path percent-decoded, query raw. An
// absolute-form target ("http://host/path?q") is taken as its path and query.
Request ToRequest(const BeastRequest& head);

}  // namespace vdr::httpd
