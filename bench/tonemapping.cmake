# The tone-mapping stages on synthetic HDR photos of 1024 x 512 and 2048 x 1024:
# a solver iteration and the Mantiuk06 stage against a Copy pass of the same
# size, the Mai11 stage against its own capture read-back; the Mantiuk06 stage
# on the bundled photographs against pfstools' pfstmo_mantiuk06.
find_program(OIIOTOOL oiiotool REQUIRED)
pkg_check_modules(OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
lumivex_benchmark(bench_tonemapping
  SOURCES tonemapping/ToneMappingBench.cpp
  LIBS lumivex_tonemapping PkgConfig::OIIO)
target_compile_definitions(bench_tonemapping PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                     OIIOTOOL="${OIIOTOOL}")
