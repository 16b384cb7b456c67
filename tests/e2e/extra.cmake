# The real window under the virtual display, driven by WebKitWebDriver.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_window
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/window_e2e.py $<TARGET_FILE:kelo-client>
                 ${CMAKE_BINARY_DIR}/e2e-window.png)
set_tests_properties(e2e_window PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# A window test with its own gnome-keyring on the test's session bus, beside
# a helper of loopback services built from the test fakes: <name>_e2e.py
# drives the window, <name>_services.cpp is the helper.
function(kelo_keyring_window_test name)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_executable(e2e_${name}_services ${dir}/${name}_services.cpp ${kelo_sanitizer_options})
  target_link_libraries(e2e_${name}_services PRIVATE kelo_fakes)
  add_test(NAME e2e_${name}
           COMMAND ${dir}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE} ${dir}/${name}_e2e.py
                   $<TARGET_FILE:kelo-client> $<TARGET_FILE:e2e_${name}_services>)
  set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endfunction()

# The mail commands: the app's credentials go to the keyring; Dovecot and
# the SMTP sink run in the helper.
kelo_keyring_window_test(mail)
# Five windows of its own, one after the other.
set_tests_properties(e2e_mail PROPERTIES TIMEOUT 600)
# The sign-in, conversations and settings screens, against the fake back end
# and the fake Anthropic API of the helper; the sign-in caches the password
# in the keyring.
kelo_keyring_window_test(screens)
# The calendar screen, against Radicale and the fake back end's events of the
# helper; the mail account's password and the session go to the keyring.
kelo_keyring_window_test(calendar)
# Installations of one user, each with its own window, data folder and
# keyring, syncing one calendar at once and in turn, against the calendar
# test's services: side by side, two at once, one killed during its first
# sync, three behind relays that leave requests unanswered, one started from
# an older copy of its data folder.
add_test(NAME e2e_calendar_devices
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/calendar_devices_e2e.py $<TARGET_FILE:kelo-client>
                 $<TARGET_FILE:e2e_calendar_services> ${CMAKE_CURRENT_LIST_DIR}/../platform/with_keyring.sh)
set_tests_properties(e2e_calendar_devices PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
                     ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# A window test in the test's own process (GoogleTest, the real window with
# the test app's commands): <file>.cpp, run as e2e_<name> within `timeout`
# seconds.
function(kelo_inprocess_window_test name file timeout)
  add_executable(e2e_${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${file}.cpp ${kelo_sanitizer_options})
  target_link_libraries(e2e_${name} PRIVATE kelo_framework_gtk kelo_test_app GTest::gtest GTest::gtest_main)
  target_compile_options(e2e_${name} PRIVATE ${kelo_test_code_options})
  add_test(NAME e2e_${name} COMMAND e2e_${name})
  set_tests_properties(e2e_${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endfunction()

# Answers that come after their page is gone (reloaded, its web process
# killed, WebKit's JavaScript context dropped while idle), in the real window
# with the test's own slow command.
kelo_inprocess_window_test(late_answers late_answers_test 300)

# Answers of every size, and errors, reach the page as the command gave them.
kelo_inprocess_window_test(window_answers window_answers_test 200)
