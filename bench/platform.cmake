# The Direct3D 11 layer: per-dispatch cost, upload and read-back bandwidth, a full-texture copy against memcpy.
lumivex_benchmark(bench_d3d11 SOURCES platform/D3D11Benchmark.cpp LIBS lumivex_d3d11)
