/*
 * Formats values in the style of Go's fmt package. Format walks the format string, gathers flags,
 * width and precision into a Spec, and passes it with the next argument to FormatOne, which
 * chooses a rendering by the argument's kind and then by the verb. A wrong verb or a wrong number
 * of arguments does not stop the call: it shows up as "%!" text in the result. The renderings of
 * floats, durations and quoted text also work on their own, and no state is kept between calls.
 */
#include "qellib/common/gofmt/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vdr::gofmt {
namespace {

// A width or precision of -1 means "not given", which differs from 0: "%.0f" prints no decimals,
// while "%f" falls back to 6. The default verb lets FormatV use an untouched Spec.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

std::string Pad(std::string body, const Spec& sp, bool numeric) {
  if (sp.width < 0) return body;
  // Width counts runes, as Go does.
  int runes = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte letter takes one column.
  for (unsigned char c : body)
    if ((c & 0xC0) != 0x80) ++runes;
  if (runes >= sp.width) return body;
  std::size_t fill = static_cast<std::size_t>(sp.width - runes);
  if (sp.minus) return body + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Zeros go behind a sign: "-42" at width 6 becomes "-00042". The sign must therefore be in the
    // text before it gets here.
    std::size_t pos = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    body.insert(pos, std::string(fill, '0'));
    return body;
  }
  return std::string(fill, ' ') + body;
}

std::string IntText(const Arg& a, int base, bool upper) {
  bool neg = a.kind == Arg::Kind::Int && a.i < 0;
  // Negating as unsigned avoids signed overflow for the smallest int64, whose magnitude
  // 9223372036854775808 has no int64 form.
  uint64_t mag = a.kind == Arg::Kind::Int ? (neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i)) : a.u;
  // Base 2 needs the most room, 64 digits.
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper)
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return neg ? "-" + digits : digits;
}

std::string WithSign(std::string s, const Spec& sp) {
  if (!s.empty() && s[0] != '-') {
    if (sp.plus) return "+" + s;
    if (sp.space) return " " + s;
  }
  return s;
}

// With spaced set, the bytes of "hi" give "68 69" instead of "6869".
std::string HexBytes(std::string_view bytes, bool upper, bool spaced) {
  static const char* lo = "0123456789abcdef";
  static const char* hi = "0123456789ABCDEF";
  const char* d = upper ? hi : lo;
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (spaced && k) out += ' ';
    auto c = static_cast<unsigned char>(bytes[k]);
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string FixedText(double v, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The largest double has 309 integer digits, which leaves 203 bytes for sign, point and
  // decimals.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  return std::string(buf, r.ptr);
}

std::string ExpText(double v, int prec, bool upper) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, upper ? "%.*E" : "%.*e", prec, v);
  return buf;
}

// FormatV prints the argument with verb 'v', which the kinds reported here accept, so this cannot
// recurse without end. A bool under %d gives "%!d(true)".
std::string BadVerb(const Spec& sp, const Arg& a) {
  return std::string("%!") + sp.verb + "(" + FormatV(a) + ")";
}

// Declared ahead because lists may hold lists: FormatList and FormatOne call each other.
std::string FormatOne(const Spec& sp, const Arg& a);

// The Spec applies to every element, not to the list as a whole: "%3d" on 1 and 2 gives "[  1
// 2]".
std::string FormatList(const Spec& sp, const Arg& a) {
  std::string out = "[";
  for (std::size_t k = 0; k < a.items.size(); ++k) {
    if (k) out += ' ';
    Spec inner = sp;
    inner.width = sp.width;
    out += FormatOne(inner, a.items[k]);
  }
  return out + "]";
}

std::string FormatOne(const Spec& sp, const Arg& a) {
  using K = Arg::Kind;
  switch (a.kind) {
    case K::List:
      return FormatList(sp, a);
    case K::Bytes:
      switch (sp.verb) {
        case 's': return Pad(a.s, sp, false);
        case 'q': return Pad(Quote(a.s), sp, false);
        case 'x': return Pad(HexBytes(a.s, false, sp.space), sp, false);
        case 'X': return Pad(HexBytes(a.s, true, sp.space), sp, false);
        // Other verbs treat the bytes as a list of numbers, so "hi" under %v gives "[104 105]".
        default: {
          Arg list;
          list.kind = K::List;
          for (unsigned char c : a.s) {
            Arg e;
            e.kind = K::Uint;
            e.u = c;
            list.items.push_back(e);
          }
          return FormatList(sp, list);
        }
      }
    case K::Nil:
      return Pad("<nil>", sp, false);
    case K::Bool:
      if (sp.verb == 'v' || sp.verb == 't') return Pad(a.b ? "true" : "false", sp, false);
      return BadVerb(sp, a);
    case K::Str:
    case K::Custom:
      switch (sp.verb) {
        case 'v':
        case 's': {
          std::string s = a.s;
          // Custom text ignores the precision and is kept whole.
          if (sp.prec >= 0 && a.kind == K::Str) {
            // Precision cuts runes.
            std::size_t pos = 0;
            int n = 0;
            while (pos < s.size() && n < sp.prec) {
              // Steps over a lead byte and then its continuation bytes, so the cut falls between
              // characters: "héllo" at precision 2 keeps the three bytes of "hé".
              ++pos;
              while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
              ++n;
            }
            s.resize(pos);
          }
          return Pad(s, sp, false);
        }
        case 'q': return Pad(Quote(a.s), sp, false);
        case 'x': return Pad(HexBytes(a.s, false, sp.space), sp, false);
        case 'X': return Pad(HexBytes(a.s, true, sp.space), sp, false);
        default: return BadVerb(sp, a);
      }
    case K::Int:
    case K::Uint:
      switch (sp.verb) {
        case 'v':
        case 'd': return Pad(WithSign(IntText(a, 10, false), sp), sp, true);
        case 'x': return Pad(WithSign((sp.sharp ? "0x" : "") + IntText(a, 16, false), sp), sp, true);
        case 'X': return Pad(WithSign((sp.sharp ? "0X" : "") + IntText(a, 16, true), sp), sp, true);
        case 'o': return Pad(IntText(a, 8, false), sp, true);
        case 'b': return Pad(IntText(a, 2, false), sp, true);
        case 'c': {
          uint32_t cp = static_cast<uint32_t>(a.kind == K::Int ? a.i : static_cast<int64_t>(a.u));
          std::string out;
          // Encodes the code point as UTF-8 in one to four bytes; 0xB5, for instance, becomes C2
          // B5.
          if (cp < 0x80) out += static_cast<char>(cp);
          else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
          else if (cp < 0x10000) { out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
          else { out += static_cast<char>(0xF0 | (cp >> 18)); out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
          return Pad(out, sp, false);
        }
        case 'f':
        case 'e':
        case 'g':
        case 's':
        case 'q':
        case 't':
        default: {
          // The message names the kind and the value: 5 under %s gives "%!s(int=5)".
          std::string kind = a.kind == K::Int ? "int" : "uint";
          return std::string("%!") + sp.verb + "(" + kind + "=" + IntText(a, 10, false) + ")";
        }
      }
    case K::Float64:
    case K::Float32: {
      // A float32 needs its own shortest digits: 0.1f widened to double would otherwise print as
      // 0.10000000149011612.
      bool single = a.kind == K::Float32;
      switch (sp.verb) {
        case 'v':
        case 'g':
          if (sp.prec >= 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*g", sp.prec, a.f);
            return Pad(WithSign(buf, sp), sp, true);
          }
          return Pad(WithSign(FloatV(a.f, single), sp), sp, true);
        case 'f':
        case 'F': return Pad(WithSign(FixedText(a.f, sp.prec < 0 ? 6 : sp.prec), sp), sp, true);
        case 'e':
        case 'E': return Pad(WithSign(ExpText(a.f, sp.prec < 0 ? 6 : sp.prec, sp.verb == 'E'), sp), sp, true);
        default: return std::string("%!") + sp.verb + "(float64=" + FloatV(a.f, single) + ")";
      }
    }
    case K::Duration:
      switch (sp.verb) {
        case 'd': {
          Arg n;
          n.kind = K::Int;
          n.i = a.i;
          // Passing the same Spec keeps width and flags, so %d prints the plain count where other
          // verbs print text such as "1.5s".
          return FormatOne(sp, n);
        }
        default: return Pad(DurationString(a.i), sp, false);
      }
  }
  return {};
}

}  // namespace

std::string FormatV(const Arg& a) {
  Spec sp;
  return FormatOne(sp, a);
}

std::string Format(std::string_view f, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  std::size_t argi = 0;
  std::size_t k = 0;
  while (k < f.size()) {
    char c = f[k];
    if (c != '%') {
      out += c;
      ++k;
      continue;
    }
    ++k;
    if (k >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    for (; k < f.size(); ++k) {
      char fl = f[k];
      // Left alignment cancels zero filling in either order, so "%-05d" and "%0-5d" both fill with
      // spaces on the right.
      if (fl == '-') { sp.minus = true; sp.zero = false; }
      else if (fl == '+') sp.plus = true;
      else if (fl == ' ') sp.space = true;
      else if (fl == '0') sp.zero = !sp.minus;
      else if (fl == '#') sp.sharp = true;
      else break;
    }
    if (k < f.size() && f[k] == '*') {
      ++k;
      // The width takes an argument ahead of the value: "%*d" with 5 and 42 gives "   42". Field i
      // is read whatever the kind, so callers should pass a signed integer.
      if (argi < args.size()) sp.width = static_cast<int>(args[argi++].i);
    } else {
      while (k < f.size() && f[k] >= '0' && f[k] <= '9') {
        // Starts from 0 rather than the -1 marker, so "12" goes through 1 to 12.
        sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (f[k] - '0');
        ++k;
      }
    }
    if (k < f.size() && f[k] == '.') {
      ++k;
      // A point without digits means precision 0.
      sp.prec = 0;
      if (k < f.size() && f[k] == '*') {
        ++k;
        if (argi < args.size()) sp.prec = static_cast<int>(args[argi++].i);
      } else {
        while (k < f.size() && f[k] >= '0' && f[k] <= '9') {
          sp.prec = sp.prec * 10 + (f[k] - '0');
          ++k;
        }
      }
    }
    if (k >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one UTF-8 character.
    sp.verb = f[k];
    ++k;
    // A literal percent sign uses up no argument.
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += std::string("%!") + sp.verb + "(MISSING)";
      continue;
    }
    out += FormatOne(sp, args[argi++]);
  }
  // Leftover arguments are shown, not dropped: "%d" with 1 and 2 gives "1%!(EXTRA 2)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t e = argi; e < args.size(); ++e) {
      if (e > argi) out += ", ";
      out += FormatV(args[e]);
    }
    out += ")";
  }
  return out;
}

std::string FloatV(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same value. The
  // code below only moves the point or rewrites the exponent; it does no rounding.
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                                  : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // d[.ddd]e[+-]XX
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  // The sign is set aside so that positions in digits match the exponent, and put back at the end;
  // negative zero prints as "-0".
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char ch : mant)
    if (ch != '.') digits += ch;
  std::string out;
  // 123456 has exponent 5 and stays plain; 1234567 has 6 and becomes "1.234567e+06". At the small
  // end 0.0001 stays plain and 0.00001 becomes "1e-05".
  if (exp < -4 || exp >= 6) {  // shortest %g decides with precision 6
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    // 0.025 has digits "25" and exponent -2, so one zero goes in front of them.
    out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else {
    std::size_t intlen = static_cast<std::size_t>(exp) + 1;
    // 1500 has digits "15" and four integer places, so two zeros are added; 12.5 has "125" and two
    // places, so the point goes inside.
    if (digits.size() <= intlen) {
      out = digits + std::string(intlen - digits.size(), '0');
    } else {
      out = digits.substr(0, intlen) + "." + digits.substr(intlen);
    }
  }
  return neg ? "-" + out : out;
}

namespace {
// Go's fmtFrac: v / 10^prec, printing the fraction without trailing zeros.
std::string FracPart(uint64_t& v, int prec) {
  // Takes digits from the right and leaves the whole part in v, so callers must read v afterwards.
  // With v = 1500 and prec = 3 the two zeros are skipped, the result is ".5" and v ends as 1.
  std::string digits;
  bool print = false;
  for (int k = 0; k < prec; ++k) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  return digits;
}
}  // namespace

std::string DurationString(int64_t d) {
  bool neg = d < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string out;
  // Below one second a single unit is used, chosen so that the whole part is at least 1.
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    std::string unit;
    if (u < 1000ULL) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = FracPart(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // Splits off nanoseconds, then divides by 60 twice: 90061.5 seconds leave "1.5s", then 1501
    // minutes leave "1m", then "25h", giving "25h1m1.5s". Hours are not split into days, and
    // smaller units stay when zero, as in "1h0m0s".
    std::string frac = FracPart(u, 9);
    std::string s = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      s = std::to_string(u % 60) + "m" + s;
      u /= 60;
      if (u > 0) s = std::to_string(u) + "h" + s;
    }
    out = s;
  }
  return (neg ? "-" : "") + out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Unsigned, because a negative char would pass the c < 0x20 test below and UTF-8 text would
    // come out escaped.
    unsigned char c = static_cast<unsigned char>(s[k]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Remaining control bytes become two hex digits, 0x01 giving \x01; bytes from 0x80 up are
        // copied unchanged.
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace vdr::gofmt
