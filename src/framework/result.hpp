// The framework's name for the base result and JSON aliases (util/result.hpp).
#pragma once

#include "util/result.hpp"
