// "plugin:app|…": the application's identity.
#include "framework/builtin_args.hpp"

namespace korvale::fw::builtin {

void add_app(Bodies& m) {
  m["app|name"] = [](const AppHandle& app, const Invocation&) -> Result<Json> { return app.config().product_name; };
  m["app|version"] = [](const AppHandle& app, const Invocation&) -> Result<Json> { return app.config().version; };
  m["app|identifier"] = [](const AppHandle& app, const Invocation&) -> Result<Json> {
    return app.config().identifier;
  };
  m["app|framework_version"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return KORVALE_VERSION; };
  // Not installed from a package bundle.
  m["app|bundle_type"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return nullptr; };
  m["app|supports_multiple_windows"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return true; };
  // Application-level listeners (mobile back button and the like) have nothing to report here.
  m["app|register_listener"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return nullptr; };
  m["app|remove_listener"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return nullptr; };
}

}  // namespace korvale::fw::builtin
