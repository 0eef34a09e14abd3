// The plain-text description of a board that agents read instead of its JSON
// or a picture: a head line, the count of each element type, the occupied
// area, every element in reading order, the arrows' connections and the
// groups.
//
//   Board version 7, 4 elements.
//   arrow ×1, rectangle ×2, text ×1
//   Occupies (100, 190) to (560, 260).
//
//   Elements, top to bottom:
//     [r2] rectangle at (400, 190) size 160×60 (locked)
//     ...
//
//   Connections:
//     r1 -> r2 (arrow a1)
//
//   Groups:
//     g2xK9aQz: r1, t1
//
// Only live elements count (those whose "isDeleted" is not true). Reading
// order: bands of 50 units of y (floor(y / 50)), then x in the IEEE total
// order, ties in scene order. Whole numbers are written as C's "%.0f" writes
// them (halves to even, -0 kept, never an exponent). Texts are quoted with
// every non-printable and combining character escaped as \u{…}.
//
// Pure functions; they never fail and change nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace korvale::board::mcp::describe {

// The description of `elements` (the scene's "elements" array; null when the
// scene has none) at `version`. Without an array: "This board is empty.";
// without a live element: "This board is empty. Version {v}." (neither ends
// with a line feed).
std::string render(const Json* elements, std::uint64_t version);

// "  {from} -> {to} (arrow {id})\n" for each live arrow bound at one end at
// least ("loose" for the other end), in the order given.
std::string connections(const std::vector<const Json*>& live);

// A number with no fractional digits, as "%.0f" writes it.
std::string whole(double v);

}  // namespace korvale::board::mcp::describe
