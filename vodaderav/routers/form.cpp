/*
 * Turns a request body into lookup tables of fields and files. The Form constructor takes the
 * query values first, then picks a reader by Content-Type: MultipartBoundary and ParseMultipart
 * for a multipart body, the query decoder for a urlencoded one. ParseMediaType serves twice, for
 * the request's Content-Type and for a part's Content-Disposition. File contents stay views into
 * the request's body, so the request must outlive the Form and its body must not change meanwhile;
 * field values are copied.
 */
#include "vodaderav/routers/form.h"

#include <strings.h>

#include <algorithm>

namespace vdr::routers {
namespace {

constexpr std::size_t kMaxBoundary = 70;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The media type and its parameters ("type; key=value; key=\"quoted\"").
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;  // keys lower-cased
};

// Cuts the type off at the first ';', then takes one key=value pair per round until no '=' is
// left.
MediaType ParseMediaType(std::string_view text) {
  MediaType out;
  auto semi = text.find(';');
  std::string_view type = Trim(text.substr(0, semi));
  for (char c : type) out.type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (!rest.empty()) {
    rest = Trim(rest);
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string key;
    for (char c : Trim(rest.substr(0, eq))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest.remove_prefix(eq + 1);
    rest = Trim(rest);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      // A quoted value may hold ';' and escaped quotes: "a;b\"c" gives a;b"c. Without a closing
      // quote, i stops at the end of the text, and the min below keeps remove_prefix in range.
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest.remove_prefix(std::min(rest.size(), i + 1));
      auto next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      auto next = rest.find(';');
      value = std::string(Trim(rest.substr(0, next)));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    // The first of repeated keys wins.
    if (!out.params.count(key)) out.params[key] = value;
  }
  return out;
}

// Position just after the line end at `pos` ("\r\n" or "\n"), or npos.
std::size_t SkipLineEnd(std::string_view s, std::size_t pos) {
  if (pos < s.size() && s[pos] == '\r') ++pos;
  if (pos < s.size() && s[pos] == '\n') return pos + 1;
  return std::string_view::npos;
}

// Whether the boundary at `at` (just after "--boundary") closes the body or ends its line:
// "--", or blanks and a line end. A longer word that starts like the boundary is content.
bool BoundaryEndsAt(std::string_view s, std::size_t at) {
  if (s.substr(at, 2) == "--") return true;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  return SkipLineEnd(s, at) != std::string_view::npos;
}

// The next "\n--boundary" from `from` that is a real delimiter, or npos.
std::size_t FindDelimiter(std::string_view s, std::string_view delim, std::size_t from) {
  // After a false match the search goes on one byte further: with boundary "ab", a content line
  // "--abc" is passed over.
  for (auto at = s.find(delim, from); at != std::string_view::npos; at = s.find(delim, at + 1))
    if (BoundaryEndsAt(s, at + delim.size())) return at;
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  MediaType m = ParseMediaType(content_type);
  if (m.type != "multipart/form-data") return std::nullopt;
  auto it = m.params.find("boundary");
  if (it == m.params.end() || it->second.empty() || it->second.size() > kMaxBoundary) return std::nullopt;
  return it->second;
}

Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty() || boundary.size() > kMaxBoundary) return Error("multipart: bad boundary");
  const std::string dash = "--" + std::string(boundary);
  const std::string delim = "\n" + dash;  // a part's content ends at a line end and the boundary

  // The first boundary line, after any preamble.
  std::size_t pos;
  // A boundary that opens the body has no line end before it, so delim cannot match it. At the top
  // of each round of the loop below, pos stands on the first dash of a boundary.
  if (body.substr(0, dash.size()) == dash && BoundaryEndsAt(body, dash.size())) pos = 0;
  else {
    pos = FindDelimiter(body, delim, 0);
    if (pos == std::string_view::npos) return Error("multipart: no boundary");
    ++pos;
  }
  std::vector<FormPart> parts;
  while (true) {
    pos += dash.size();
    if (body.substr(pos, 2) == "--") return parts;  // closing boundary
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    pos = SkipLineEnd(body, pos);
    if (pos == std::string_view::npos) return Error("multipart: bad boundary line");

    // Headers up to the blank line.
    FormPart part;
    bool disposition = false;
    while (true) {
      auto eol = body.find('\n', pos);
      if (eol == std::string_view::npos) return Error("multipart: headers without end");
      std::string_view line = body.substr(pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = eol + 1;
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return Error("multipart: malformed header");
      // Other headers, such as a part's Content-Type, are skipped, but a line without a colon has
      // already failed the whole body.
      if (!EqualFold(Trim(line.substr(0, colon)), "Content-Disposition")) continue;
      MediaType d = ParseMediaType(line.substr(colon + 1));
      if (d.type != "form-data") continue;
      disposition = true;
      part.Name = d.params.count("name") ? d.params["name"] : "";
      if (d.params.count("filename")) part.FileName = d.params["filename"];
    }

    // Content up to the next boundary; the line end before it belongs to the delimiter.
    auto end = FindDelimiter(body, delim, pos - 1);
    // The search starts at pos - 1, the '\n' of the blank line, because that same '\n' begins the
    // delimiter when a part is empty and its boundary follows at once.
    if (end == std::string_view::npos) return Error("multipart: part without closing boundary");
    // For content "hi\r\n--b", end is pos + 3; the '\r' at pos + 2 is dropped too, which leaves
    // the two bytes "hi".
    std::size_t content_end = end;
    if (content_end > pos && body[content_end - 1] == '\r') --content_end;
    // In the empty case above content_end is pos - 1, and the unsigned difference would wrap round
    // to a huge length.
    part.Content = body.substr(pos, content_end >= pos ? content_end - pos : 0);
    // A part without a form-data disposition is read to its end, then dropped.
    if (disposition) parts.push_back(std::move(part));
    pos = end + 1;
  }
}

Form::Form(const httpd::Request& req, std::size_t file_limit) {
  query_values_ = req.QueryValues();
  const std::string type = req.Header("Content-Type");
  if (auto boundary = MultipartBoundary(type)) {
    auto parts = ParseMultipart(req.body, *boundary);
    // The query values are already in place, so Value still answers from them when the body cannot
    // be read.
    if (!parts.ok()) return;
    for (const auto& p : parts.value()) {
      if (p.FileName) {
        // A file over the limit is skipped without an error; with limit 0 only an empty file is
        // kept.
        if (p.Content.size() <= file_limit && !files_.count(p.Name)) files_[p.Name] = p.Content;
      } else {
        body_values_[p.Name].emplace_back(p.Content);
      }
    }
  } else if (ParseMediaType(type).type == "application/x-www-form-urlencoded") {
    // A urlencoded body has the syntax of a query, so a temporary request carries it through the
    // same decoder.
    httpd::Request as_query;
    as_query.query = req.body;
    body_values_ = as_query.QueryValues();
  }
}

std::string Form::Value(const std::string& name) const {
  for (const auto* values : {&body_values_, &query_values_}) {
    auto it = values->find(name);
    // The test is on the list of values, not on the text: a field sent empty in the body still
    // hides the query's value.
    if (it != values->end() && !it->second.empty()) return it->second.front();
  }
  return "";
}

std::optional<std::string_view> Form::File(const std::string& name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vdr::routers
