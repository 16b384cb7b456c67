# The real window under the virtual display, driven by WebKitWebDriver.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_window
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/window_e2e.py $<TARGET_FILE:kelo-client>
                 ${CMAKE_BINARY_DIR}/e2e-window.png)
set_tests_properties(e2e_window PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
