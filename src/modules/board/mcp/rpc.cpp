// Request handling of POST "/mcp".
#include "modules/board/mcp/server.hpp"

namespace korvale::board::mcp::server {

agent_server::HttpResponse handle_rpc(const ServerState&, const std::vector<agent_server::Header>&,
                                      const std::string&) {
  return agent_server::HttpResponse{503, {}, {}};
}

}  // namespace korvale::board::mcp::server
