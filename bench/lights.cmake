# Blob detection on synthetic HDR photos of 1024 x 512 and 2048 x 1024, per
# level and in total, against Copy and Blur passes of the same size; the
# light-source extraction of an image with 10^5 bright pixels.
if(TARGET lumivex_lights)
  lumivex_benchmark(bench_lights
    SOURCES lights/LightsBench.cpp
    LIBS lumivex_lights)
endif()
