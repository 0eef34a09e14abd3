#include "modules/board/mcp/args.hpp"

#include "modules/board/storage.hpp"

namespace korvale::board::mcp::handler {

namespace {

double number(const Json& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  return it != v.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

Result<std::string> arg_str(const Json& args, std::string_view name) {
  if (args.is_object()) {
    auto it = args.find(std::string(name));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fail("missing required argument: " + std::string(name));
}

Result<std::uint64_t> board_version(const fw::AppHandle& app, std::string_view board_id) {
  auto meta = storage::read_meta(app, board_id);
  if (!meta) return std::unexpected(meta.error());
  return meta->version;
}

bool overlaps(const Json& element, const Json& box) {
  const double x = number(element, "x"), y = number(element, "y");
  const double w = number(element, "width"), h = number(element, "height");
  return x <= number(box, "x_max") && x + w >= number(box, "x_min") && y <= number(box, "y_max") &&
         y + h >= number(box, "y_min");
}

}  // namespace korvale::board::mcp::handler
