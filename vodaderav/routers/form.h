// Form values of a request, as the web console's upload forms send them: the body's values
// (application/x-www-form-urlencoded or multipart/form-data) first, then the query's.
//
// The multipart reader works on the body held in memory and gives views into it; it never
// reads outside the body. A body it cannot read (no or a bad boundary, a part without its
// blank line or without a closing boundary) gives no values and no files, so an upload
// route answers it like a missing file.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qellib/common/result/result.h"
#include "qellib/net/httpd/httpd.h"

namespace vdr::routers {

// One part of a multipart body; the views point into the body.
struct FormPart {
  std::string Name;              // the form field
  std::optional<std::string> FileName;  // set for a file part (filename parameter given)
  std::string_view Content;
};

// The boundary of a "multipart/form-data; boundary=…" Content-Type; nullopt for any other
// type or a boundary that is empty or longer than 70 characters.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// The parts of a multipart body with that boundary, in order. Errors: "multipart: …".
Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary);

class Form {
 public:
  // Reads the request's body by its Content-Type; files over `file_limit` bytes are left out.
  Form(const httpd::Request& req, std::size_t file_limit);

  // The first value of the field in the body, else in the query, else "".
  std::string Value(const std::string& name) const;
  // The content of the first file part of that field; nullopt when there is none (also when
  // it was over the limit or the body could not be read).
  std::optional<std::string_view> File(const std::string& name) const;

 private:
  std::map<std::string, std::vector<std::string>> body_values_;
  std::map<std::string, std::vector<std::string>> query_values_;
  std::map<std::string, std::string_view> files_;
};

}  // namespace vdr::routers
