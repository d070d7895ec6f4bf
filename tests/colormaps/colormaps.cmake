lumivex_gtest(test_colormaps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BuiltInColorMapsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ColorMapTest.cpp
  LIBS lumivex_colormaps)
lumivex_gtest(test_colormap_texture SOURCES ${CMAKE_CURRENT_LIST_DIR}/ColorMapTextureTest.cpp LIBS lumivex_colormaps)
