# Texture operations and the GPU FFT on 2048 x 2048 RGBA float textures,
# against a Copy of the same size and against FFTW on all cores.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_library(FFTW3F_THREADS fftw3f_threads REQUIRED)

lumivex_benchmark(bench_texture_operations
  SOURCES texture_operations/TextureOperationsBench.cpp
  LIBS lumivex_gpu PkgConfig::FFTW3F ${FFTW3F_THREADS})
