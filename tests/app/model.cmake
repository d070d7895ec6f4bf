lumivex_gtest(test_app_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model/ParameterViewsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/model/DetailsViewTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/model/DisplayOutputViewTest.cpp
  LIBS lumivex_model)
