# The Direct3D 11 layer: per-dispatch cost, upload and read-back bandwidth, a full-texture copy against memcpy.
lumivex_benchmark(bench_d3d11 SOURCES platform/D3D11Benchmark.cpp LIBS lumivex_d3d11)
# Opening a photograph in the decoder process against in-process; refusing each hostile file against the sample.
lumivex_benchmark(bench_image_opening SOURCES platform/ImageOpeningBenchmark.cpp LIBS lumivex_imaging lumivex_diagnostics)
target_compile_definitions(bench_image_opening PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                           LUMIVEX_HOSTILE_DIR="${CMAKE_SOURCE_DIR}/tests/platform/imaging/hostile")
# Every file of a folder through the decoder process: outcome, time and the decoder's peak memory, against the sample.
add_executable(open_corpus platform/OpenCorpus.cpp)
target_link_libraries(open_corpus PRIVATE lumivex_imaging lumivex_diagnostics)
target_compile_definitions(open_corpus PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
