# The window on the small screens people have: the test makes its own
# offscreen screens of those sizes before Qt starts.
lumivex_gtest(app_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/ScreenTest.cpp
  LIBS lumivex_app lumivex_ui_test_application)
target_include_directories(app_screen_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(app_screen_test lumivex_package)
