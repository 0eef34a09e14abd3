// The fetched model catalogue.
#pragma once

#include <mutex>

#include "framework/app.hpp"

namespace korvale::model_catalog {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct ModelCatalogState {
  std::mutex mu;
};

// Refreshes the catalogue from the backend once, in the background.
void spawn_refresh(const fw::AppHandle& app);

}  // namespace korvale::model_catalog
