# The application from a file activation to its first shown result, and how
# long the window stops answering while a slider is dragged during a run.
if(TARGET lumivex_app)
  lumivex_benchmark(bench_app SOURCES app/AppBenchmark.cpp LIBS lumivex_app Qt6::Widgets)
  target_compile_definitions(bench_app PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
  add_dependencies(bench_app lumivex_package)
endif()

# The answer time of a real window under an X server, measured from outside.
find_package(X11 QUIET)
if(X11_FOUND)
  add_executable(window_answer app/WindowAnswer.cpp)
  target_link_libraries(window_answer PRIVATE X11::X11)
endif()
