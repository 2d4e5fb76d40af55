#include <pugixml.hpp>

#include <sstream>

#include "qellib/common/utils/utf8.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/qeltcp/qeltcp.h"

namespace vdr::qeltcp {

namespace {
constexpr const char* kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Element text escaped as the assistant server's other senders escape it: line ends and
// tabs as character references too, so that a field from the cloud cannot end the job's
// line early; text that XML cannot carry (control characters, invalid UTF-8) as U+FFFD.
std::string EscapeText(const std::string& v) {
  std::string out;
  for (size_t pos = 0; pos < v.size();) {
    const auto r = utils::utf8::Decode(v, pos);
    switch (r.value) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        if (r.value < 0x20 || (r.value == utils::utf8::kRuneError && r.size == 1) || r.value == 0xFFFE ||
            r.value == 0xFFFF)
          out += "\xEF\xBF\xBD";
        else
          out.append(v, pos, r.size);
    }
    pos += r.size;
  }
  return out;
}
}  // namespace

Result<std::string> toXML(QelServiceData job) {
  auto guid = utils::NewUUID();
  if (!guid.ok()) return guid.error();
  job.GuID = "{" + guid.value() + "}";
  job.Content = utils::Base64Encode(job.Content);

  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("QelServiceData");
  auto text = [&root](const char* name, const std::string& v) {
    pugi::xml_node e = root.append_child(name);
    if (!v.empty()) e.text().set(EscapeText(v).c_str());
  };
  auto number = [&root](const char* name, int64_t v) { root.append_child(name).text().set(static_cast<long long>(v)); };
  text("PrintId", job.PrintID);
  text("TopicName", job.TopicName);
  number("Command", job.Command);
  text("Content", job.Content);
  number("Source", job.Source);
  text("Guid", job.GuID);
  text("Computer", job.Computer);
  text("Printer", job.Printer);
  text("SoundDevice", job.SoundDevice);
  number("PlaySyc", job.PlaySyc);
  number("PlayType", job.PlayType);
  number("IsNewInterface", job.IsNewInterface);

  StringWriter w;
  doc.save(w, " ",
           pugi::format_indent | pugi::format_no_declaration | pugi::format_no_empty_element_tags |
               pugi::format_no_escapes,  // the texts are escaped already
           pugi::encoding_utf8);
  while (!w.out.empty() && w.out.back() == '\n') w.out.pop_back();  // nothing after the root's end tag
  std::string xml = kDeclaration + w.out;
  // The assistant server reads GBK, whatever the declaration says.
  auto [gbk, ok] = utils::GBKEncoder(xml);
  return ok ? gbk : xml;
}

}  // namespace vdr::qeltcp
