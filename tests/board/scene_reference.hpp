// What a save stores for a scene, computed the slow way with the JSON
// library: parse into its default json (members in a map sorted by key, the
// last of a repeated key kept), remove the elements whose "isDeleted" is the
// boolean true and dump compactly. The store's own encoder must give the
// same bytes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korvale::testsupport {

inline std::string library_compaction(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return text;
  auto it = doc.find("elements");
  if (it == doc.end() || !it->is_array()) return text;
  auto& elements = it->get_ref<nlohmann::json::array_t&>();
  const std::size_t before = elements.size();
  std::erase_if(elements, [](const nlohmann::json& e) {
    if (!e.is_object()) return false;
    auto flag = e.find("isDeleted");
    return flag != e.end() && flag->is_boolean() && flag->get<bool>();
  });
  return elements.size() == before ? text : doc.dump();
}

}  // namespace korvale::testsupport
