// FFTW (single precision), loaded on first use: only the speech models' mel
// front end transforms, so the program does not link it and start-up pays
// nothing for it until a model turns sound into features. The functions the
// front end calls, by their FFTW names without the "fftwf_" prefix. The
// library's types and constants come from its own header as usual.
#pragma once

#include <fftw3.h>

#include "util/result.hpp"

namespace korvale::util::fftw {

struct Library {
  decltype(&fftwf_alloc_real) alloc_real = nullptr;
  decltype(&fftwf_alloc_complex) alloc_complex = nullptr;
  decltype(&fftwf_free) free = nullptr;
  decltype(&fftwf_plan_dft_r2c_1d) plan_dft_r2c_1d = nullptr;
  decltype(&fftwf_execute_dft_r2c) execute_dft_r2c = nullptr;
  decltype(&fftwf_destroy_plan) destroy_plan = nullptr;
};

// The library, loaded once (thread-safe). Errors: "libfftw3f.so.3: {loader's
// text}", "libfftw3f.so.3 lacks {function}".
const Result<const Library*>& library();

// The loaded library; only for code that runs after library() succeeded
// (every transform starts from a plan, and making one loads it).
inline const Library& api() { return **library(); }

}  // namespace korvale::util::fftw
