lumivex_gtest(test_colormaps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BuiltInColorMapsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ColorMapTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SampledColorMapsTest.cpp
  LIBS lumivex_colormaps)
lumivex_gtest(test_colormap_texture SOURCES ${CMAKE_CURRENT_LIST_DIR}/ColorMapTextureTest.cpp LIBS lumivex_colormaps)
target_compile_definitions(test_colormaps
  PRIVATE LUMIVEX_OWN_COLOR_MAP_STOPS="${CMAKE_CURRENT_LIST_DIR}/own_color_map_stops.txt"
          LUMIVEX_PUBLISHED_COLOR_MAPS="${CMAKE_CURRENT_LIST_DIR}/published_color_maps.txt")
