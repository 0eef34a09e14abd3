#include "lib/setup.hpp"

#include "util/log.hpp"

namespace korvale_lib {

korvale::Result<void> setup_step(const korvale::fw::AppHandle& app) {
  korvale::util::logf("", "{} {} ready (headless)", app.config().product_name, app.config().version);
  return {};
}

korvale::fw::InvokeHandler invoke_handler() {
  return [](const korvale::fw::AppHandle&, korvale::fw::Invocation&&) { return false; };
}

}  // namespace korvale_lib
