// Text rendering in the style of the Go fmt package.
//
// Log lines, terminal texts and error texts are written with Go-style verbs (%s %d %v %x
// %X %f %t %q %c, with flags, width and precision). Sprintf renders them the way that
// language does: booleans true/false, byte lists "[18 171 60]", durations "2.534s",
// %f with six decimals, %v of a float in its shortest form.
//
// A record type takes part by offering `std::string GoString(const T&)` (found by ADL);
// %v and %s then print that text (by convention its field values in order between braces,
// separated by single blanks).
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::gofmt {

// One formatting argument, with the value kinds the verbs distinguish.
struct Arg {
  enum class Kind { Int, Uint, Float64, Float32, Bool, Str, Bytes, Duration, List, Custom, Nil };
  Kind kind = Kind::Nil;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::string s;            // Str, Bytes (raw bytes), Custom (pre-rendered %v text)
  std::vector<Arg> items;   // List
};

// Renders one argument as %v does.
std::string FormatV(const Arg& a);

template <class T>
concept HasGoString = requires(const T& v) {
  { GoString(v) } -> std::convertible_to<std::string>;
};

template <class T>
Arg MakeArg(const T& v);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class Seq>
Arg ListArg(const Seq& seq) {
  using E = std::remove_cvref_t<decltype(*std::begin(seq))>;
  Arg a;
  if constexpr (std::is_same_v<E, uint8_t>) {
    a.kind = Arg::Kind::Bytes;
    for (auto c : seq) a.s.push_back(static_cast<char>(c));
  } else {
    a.kind = Arg::Kind::List;
    for (const auto& e : seq) a.items.push_back(MakeArg(e));
  }
  return a;
}
}  // namespace detail

template <class T>
Arg MakeArg(const T& v) {
  using D = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<D, Arg>) {
    return v;
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::Bool;
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = Arg::Kind::Str;
    a.s = std::string(1, v);
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = Arg::Kind::Int;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::Int;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::Uint;
    a.u = v;
  } else if constexpr (std::is_same_v<D, float>) {
    a.kind = Arg::Kind::Float32;
    a.f = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::Float64;
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = Arg::Kind::Str;
    a.s = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = Arg::Kind::Str;
    a.s = v.text;
  } else if constexpr (detail::IsDuration<D>::value) {
    a.kind = Arg::Kind::Duration;
    a.i = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
  } else if constexpr (detail::IsOptional<D>::value) {
    if (!v) return Arg{};
    return MakeArg(*v);
  } else if constexpr (HasGoString<D>) {
    a.kind = Arg::Kind::Custom;
    a.s = GoString(v);
  } else if constexpr (detail::IsMap<D>::value) {
    // Go prints maps as map[k:v k:v] in key order.
    a.kind = Arg::Kind::Custom;
    a.s = "map[";
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) a.s += ' ';
      first = false;
      a.s += FormatV(MakeArg(k)) + ":" + FormatV(MakeArg(val));
    }
    a.s += "]";
  } else if constexpr (detail::IsVector<D>::value || detail::IsStdArray<D>::value) {
    return detail::ListArg(v);
  } else if constexpr (std::is_pointer_v<D> && !std::is_convertible_v<D, std::string_view>) {
    if (v == nullptr) return Arg{};
    return MakeArg(*v);
  } else {
    static_assert(sizeof(D) == 0, "gofmt: no Go rendering for this type; offer GoString(const T&)");
  }
  return a;
}

// Renders the format with already converted arguments.
std::string Format(std::string_view format, const std::vector<Arg>& args);

// Go's fmt.Sprintf.
template <class... Ts>
std::string Sprintf(std::string_view format, const Ts&... args) {
  return Format(format, std::vector<Arg>{MakeArg(args)...});
}

// Go's fmt.Sprint of one value (%v).
template <class T>
std::string Sprint(const T& v) {
  return FormatV(MakeArg(v));
}

// Go's time.Duration.String(): "2.534s", "1m30s", "1h0m0s", "500ms", "1.5µs", "0s".
std::string DurationString(int64_t nanoseconds);

// Go's shortest float rendering of %v: exponent form when the exponent is < -4 or >= 6
// ("1e+06", "1.23456789e+08", "100000").
std::string FloatV(double v, bool single_precision = false);

// Go's strconv.Quote.
std::string Quote(std::string_view s);

// The fields of a record rendered as Go's %v renders a struct: "{a b c}".
template <class... Ts>
std::string Record(const Ts&... fields) {
  std::string out = "{";
  bool first = true;
  ((out += (first ? "" : " ") + Sprint(fields), first = false), ...);
  out += "}";
  return out;
}

}  // namespace vdr::gofmt
