lumivex_gtest(test_parameter_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParameterViewsTest.cpp LIBS lumivex_parameters)
