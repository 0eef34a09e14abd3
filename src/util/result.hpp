// Common result and JSON aliases used by every layer.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace korvale {

// Every fallible call answers a value or the system's own error text.
template <class T>
using Result = std::expected<T, std::string>;

// Builds the error side of a Result: `return fail("mkdir: {}", e.what());`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// JSON with insertion-ordered keys: records are written in declaration order.
using Json = nlohmann::ordered_json;

}  // namespace korvale

namespace korvale::fw {
using korvale::Json;
using korvale::Result;
}  // namespace korvale::fw
