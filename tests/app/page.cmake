# The page, its type information and the application, headless.
lumivex_gtest(app_page_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/PageTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AppTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BusyPanelTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TypeInformationTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ResourcesTest.cpp
  LIBS lumivex_app lumivex_ui_test_application)
target_include_directories(app_page_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(app_page_test lumivex_package)

# The application in a real window on a virtual X server; the screenshots
# are kept in the build's artefacts folder.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_program(XVFB_RUN xvfb-run REQUIRED)
add_executable(app_window_test ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp
               ${CMAKE_SOURCE_DIR}/tests/engine/ImageFileHelpers.cpp)
target_link_libraries(app_window_test PRIVATE lumivex_app lumivex_ui_test_application lumivex_test_support
                      GTest::gtest Qt6::Test)
target_include_directories(app_window_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
target_compile_definitions(app_window_test PRIVATE LUMIVEX_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
                           LUMIVEX_ARTEFACTS_DIR="${CMAKE_BINARY_DIR}/artefacts")
add_dependencies(app_window_test lumivex_shaders lumivex_package)
add_test(NAME app_window_test
         COMMAND ${XVFB_RUN} -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:app_window_test>
         WORKING_DIRECTORY ${LUMIVEX_RUNTIME_DIR})
set_tests_properties(app_window_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb;LUMIVEX_VALIDATION=1"
                     TIMEOUT 600)
