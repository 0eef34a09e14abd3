// The fetched model catalogue.
#pragma once

#include <mutex>

namespace korvale::model_catalog {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct ModelCatalogState {
  std::mutex mu;
};

}  // namespace korvale::model_catalog
