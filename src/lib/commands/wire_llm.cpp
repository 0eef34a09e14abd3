// The language-model providers' command bodies (modules/llm).
#include "lib/commands/bodies.hpp"
#include "modules/llm/connection.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/models.hpp"
#include "modules/llm/transform.hpp"

namespace korvale_lib::commands {

void install_llm(BodyTable& t) {
  namespace llm = korvale::llm;
  t.set<cmd::llm_apply_transform>(&llm::transform::llm_apply_transform);
  t.set<cmd::llm_translate>(&llm::transform::llm_translate);
  t.set<cmd::llm_has_api_key>(&llm::keys::llm_has_api_key);
  t.set<cmd::llm_set_api_key>(&llm::keys::llm_set_api_key);
  t.set<cmd::llm_clear_api_key>(&llm::keys::llm_clear_api_key);
  t.set<cmd::llm_list_models>(&llm::models::llm_list_models);
  t.set<cmd::ollama_list_models>(&llm::models::ollama_list_models);
  t.set<cmd::llm_test_connection>(&llm::connection::llm_test_connection);
}

}  // namespace korvale_lib::commands
