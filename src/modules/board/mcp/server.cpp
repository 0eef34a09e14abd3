#include "modules/board/mcp/server.hpp"

namespace korvale::board::mcp::server {

void init(const fw::AppHandle&) {}

}  // namespace korvale::board::mcp::server
