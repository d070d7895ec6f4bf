if(TARGET lumivex_app)
  # The page, its type information and the application, headless.
  lumivex_gtest(app_page_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/PageTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/AppTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TypeInformationTest.cpp
    LIBS lumivex_app lumivex_ui_test_application)
  target_include_directories(app_page_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(app_page_test lumivex_package)
endif()
