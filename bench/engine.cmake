# Opening a photograph and the first processing run at two sizes: time per
# stage against a full-image Copy pass, and peak memory against the textures made.
find_program(OIIOTOOL oiiotool REQUIRED)
lumivex_benchmark(bench_engine SOURCES engine/EngineBenchmark.cpp engine/PanelBenchSupport.cpp LIBS lumivex_engine Qt6::Widgets)
target_compile_definitions(bench_engine PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                OIIOTOOL="${OIIOTOOL}")

# The glare stage: whole runs and its parts against a Copy pass and the FFT.
lumivex_benchmark(bench_glare SOURCES engine/GlareBenchmark.cpp engine/PanelBenchSupport.cpp LIBS lumivex_engine Qt6::Widgets)
target_compile_definitions(bench_glare PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                               OIIOTOOL="${OIIOTOOL}")

# Open, first run and peak memory over rounds in a row, and each control's run,
# against a Copy pass; and a dump of a run's output textures for comparing builds.
lumivex_benchmark(bench_first_run SOURCES engine/FirstRunBenchmark.cpp engine/PanelBenchSupport.cpp LIBS lumivex_engine Qt6::Widgets)
target_compile_definitions(bench_first_run PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                   OIIOTOOL="${OIIOTOOL}")
lumivex_benchmark(dump_run_outputs SOURCES engine/RunOutputsDump.cpp engine/PanelBenchSupport.cpp LIBS lumivex_engine Qt6::Widgets)
target_compile_definitions(dump_run_outputs PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                    OIIOTOOL="${OIIOTOOL}")
# The glare of one bright pixel: pictures, radial profile, border step and stripes.
lumivex_benchmark(glare_point_spread SOURCES engine/GlarePointSpread.cpp engine/PanelBenchSupport.cpp LIBS lumivex_engine Qt6::Widgets)
target_compile_definitions(glare_point_spread PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                      OIIOTOOL="${OIIOTOOL}")

# Images at the device's limits: memory after a failed open, and the largest
# image that opens and runs.
lumivex_benchmark(bench_image_size SOURCES engine/ImageSizeBenchmark.cpp engine/PanelBenchSupport.cpp LIBS lumivex_engine Qt6::Widgets)
target_compile_definitions(bench_image_size PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                                                    OIIOTOOL="${OIIOTOOL}")
