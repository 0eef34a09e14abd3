// JSON text in the program's compact and pretty layouts.
//
//   to_json_compact(j)  {"a":1,"b":[1,2]}
//   to_json_pretty(j)   two-space indentation, "key": value, empty
//                       containers as {} and []
//
// Keys keep the Json's order (ordered_json: insertion order). Strings are
// written as UTF-8; only '"', '\\' and control characters are escaped
// (\b \f \n \r \t, others as \u00XX). Integers print in decimal; floats in
// the shortest round-trip layout with ".0" for whole values ("1.0",
// "16.7", "1e20", "1e-7"); NaN and infinities print as null. Writing never fails and does not recurse, so any depth is safe.
#pragma once

#include <string>

#include "util/result.hpp"

namespace korvale::util {

std::string to_json_compact(const Json& value);
std::string to_json_pretty(const Json& value);
// Compact, with every object's members in ascending byte order of their
// names at every depth (generic objects: schemas, replies, tool results).
// Arrays keep their order; numbers print as in to_json_compact.
std::string to_json_sorted(const Json& value);

// The float text of messages and JSON output: the shortest
// round-trip digits, "1.0", "1e20", "1e-7", "1.5e300".
std::string format_f64(double v);
// The same for a single-precision value ("1.05", "16.7", "1e14").
std::string format_f32(float v);

// A Json number for a single-precision value: holds the double nearest to
// the float's shortest decimal text, so the writer prints that text
// (1.05f -> 1.05, 1.0f -> 1.0, 16.7f -> 16.7) and reading it back as f32
// gives the same float.
Json json_f32(float value);

}  // namespace korvale::util
