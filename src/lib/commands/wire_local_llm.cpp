// The local language models' command bodies (modules/llm/local_llm).
#include "lib/commands/bodies.hpp"
#include "modules/llm/local_llm/download.hpp"

namespace korvale_lib::commands {

void install_local_llm(BodyTable& t) {
  namespace dl = korvale::local_llm::download;
  t.set<cmd::local_llm_models>(&dl::local_llm_models);
  t.set<cmd::local_llm_installed_models>(&dl::local_llm_installed_models);
  t.set<cmd::local_llm_download_model>(&dl::local_llm_download_model);
  t.set<cmd::local_llm_cancel_download>(&dl::local_llm_cancel_download);
  t.set<cmd::local_llm_delete_model>(&dl::local_llm_delete_model);
  t.set<cmd::local_llm_status>(&dl::local_llm_status);
}

}  // namespace korvale_lib::commands
