lumivex_gtest(test_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParameterViewsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DetailsViewTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DisplayOutputViewTest.cpp
  LIBS lumivex_model)
