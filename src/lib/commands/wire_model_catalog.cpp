// The model catalogue's command body (modules/models/model_catalog).
#include "lib/commands/bodies.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"

namespace korvale_lib::commands {

void install_model_catalog(BodyTable& t) {
  t.set<cmd::model_catalog_refresh>(&korvale::model_catalog::model_catalog_refresh);
}

}  // namespace korvale_lib::commands
