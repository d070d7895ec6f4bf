# The tone-mapping stages on synthetic HDR photos of 1024 x 512 and 2048 x 1024:
# a solver iteration and the Mantiuk06 stage against a Copy pass of the same
# size, the Mai11 stage against its own capture read-back.
lumivex_benchmark(bench_tonemapping
  SOURCES tonemapping/ToneMappingBench.cpp
  LIBS lumivex_tonemapping)
