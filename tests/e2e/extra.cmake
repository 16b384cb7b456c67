# The real window under the virtual display, driven by WebKitWebDriver.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_window
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/window_e2e.py $<TARGET_FILE:kelo-client>
                 ${CMAKE_BINARY_DIR}/e2e-window.png)
set_tests_properties(e2e_window PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The mail commands in the real window: the app's credentials go to a
# gnome-keyring on the test's own session bus; Dovecot and the SMTP sink run
# in a helper built from the test fakes.
add_executable(e2e_mail_services ${CMAKE_CURRENT_LIST_DIR}/mail_services.cpp ${kelo_sanitizer_options})
target_link_libraries(e2e_mail_services PRIVATE kelo_fakes)
target_compile_definitions(e2e_mail_services PRIVATE KELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_test(NAME e2e_mail
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/mail_e2e.py $<TARGET_FILE:kelo-client> $<TARGET_FILE:e2e_mail_services>)
set_tests_properties(e2e_mail PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The sign-in, conversations and settings screens in the real window, against
# the fake back end and the fake Anthropic API of the helper.
add_executable(e2e_screens_services ${CMAKE_CURRENT_LIST_DIR}/screens_services.cpp ${kelo_sanitizer_options})
target_link_libraries(e2e_screens_services PRIVATE kelo_fakes)
target_compile_definitions(e2e_screens_services PRIVATE KELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The sign-in caches the password in the keyring, so it runs with one.
add_test(NAME e2e_screens
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/screens_e2e.py $<TARGET_FILE:kelo-client> $<TARGET_FILE:e2e_screens_services>)
set_tests_properties(e2e_screens PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The calendar screen in the real window, against Radicale and the fake back
# end's events of the helper; the mail account's password and the session go
# to the test's keyring.
add_executable(e2e_calendar_services ${CMAKE_CURRENT_LIST_DIR}/calendar_services.cpp ${kelo_sanitizer_options})
target_link_libraries(e2e_calendar_services PRIVATE kelo_fakes)
target_compile_definitions(e2e_calendar_services PRIVATE KELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_test(NAME e2e_calendar
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/calendar_e2e.py $<TARGET_FILE:kelo-client>
                 $<TARGET_FILE:e2e_calendar_services>)
set_tests_properties(e2e_calendar PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
