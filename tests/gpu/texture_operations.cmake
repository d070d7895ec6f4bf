# Texture operations (compute and drawing) and the GPU FFT.
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)

lumivex_gtest(texture_operations_test
  SOURCES TextureOperationsComputeTest.cpp ReductionEdgeTest.cpp DrawingTest.cpp
  LIBS lumivex_gpu)
lumivex_gtest(gpu_fft_test
  SOURCES GpuFftTest.cpp
  LIBS lumivex_gpu PkgConfig::FFTW3)
