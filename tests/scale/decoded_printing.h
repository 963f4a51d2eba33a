#pragma once
// How the scale suite compares and shows decoded frames and readings in its failures.

#include <gtest/gtest.h>

#include <ostream>

#include "scale/reading.h"

namespace scale {

inline bool operator==(const Decoded& a, const Decoded& b) {
  return a.status == b.status && a.value == b.value && a.text == b.text &&
         a.decimals == b.decimals && a.unit == b.unit && a.kind == b.kind && a.stable == b.stable &&
         a.inferred == b.inferred;
}

inline void PrintTo(const Inferred& inferred, std::ostream* out) {
  *out << "inferred=[";
  for (const std::string_view part : InferredParts(inferred)) *out << " " << part;
  *out << " ]";
}

inline void PrintTo(const Decoded& d, std::ostream* out) {
  *out << "{" << ToString(d.status) << " value=";
  if (d.value) *out << *d.value;
  else *out << "none";
  *out << " text='" << d.text << "' decimals=" << d.decimals << " unit='" << d.unit << "' "
       << ToString(d.kind) << " stable=" << (d.stable ? (*d.stable ? "yes" : "no") : "unsaid")
       << " ";
  PrintTo(d.inferred, out);
  *out << "}";
}

inline void PrintTo(const Reading& r, std::ostream* out) {
  *out << "{" << r.scale << " @" << r.time_us << " raw=" << testing::PrintToString(r.raw) << " "
       << ToString(r.status) << " text='" << r.text << "' unit='" << r.unit << "' "
       << ToString(r.kind) << (r.stable ? " stable" : " unstable") << " ";
  PrintTo(r.inferred, out);
  *out << "}";
}

inline bool operator==(const Reading& a, const Reading& b) {
  return a.scale == b.scale && a.time_us == b.time_us && a.raw == b.raw && a.value == b.value &&
         a.text == b.text && a.decimals == b.decimals && a.unit == b.unit && a.kind == b.kind &&
         a.stable == b.stable && a.status == b.status && a.inferred == b.inferred;
}

}  // namespace scale
