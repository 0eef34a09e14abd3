# Sourced by the dependency scripts that build ggml-based code from the pinned
# engine sources, so that every such build uses the very same flags.
# Shared by both ggml-based engines: CPU only, static, position-independent
# (linked into our shared facade libraries) with hidden visibility, portable
# (no -march=native), no OpenMP (ggml's own thread pool), no dynamic backends.
ggml_flags=(
  -G Ninja -Wno-dev
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DCMAKE_C_VISIBILITY_PRESET=hidden
  -DCMAKE_CXX_VISIBILITY_PRESET=hidden
  -DCMAKE_VISIBILITY_INLINES_HIDDEN=ON
  -DCMAKE_INSTALL_LIBDIR=lib
  -DGGML_NATIVE=OFF
  -DGGML_BACKEND_DL=OFF
  -DGGML_CPU_ALL_VARIANTS=OFF
  -DGGML_OPENMP=OFF
  -DGGML_CCACHE=OFF
  -DGGML_BLAS=OFF
  -DGGML_METAL=OFF
  -DGGML_CUDA=OFF
  -DGGML_VULKAN=OFF
  -DGGML_BUILD_TESTS=OFF
  -DGGML_BUILD_EXAMPLES=OFF
)
