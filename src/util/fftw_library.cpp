#include "util/fftw_library.hpp"

#include "util/lazy_library.hpp"

namespace korvale::util::fftw {
namespace {

namespace lazy = util::lazy_library;

Result<const Library*> load() {
  return lazy::load_system<Library>("libfftw3f.so.3", [](lazy::Symbols& bind, Library& f) {
    bind("fftwf_alloc_real", f.alloc_real);
    bind("fftwf_alloc_complex", f.alloc_complex);
    bind("fftwf_free", f.free);
    bind("fftwf_plan_dft_r2c_1d", f.plan_dft_r2c_1d);
    bind("fftwf_execute_dft_r2c", f.execute_dft_r2c);
    bind("fftwf_destroy_plan", f.destroy_plan);
  });
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::util::fftw
