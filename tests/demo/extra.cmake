# The demo's loopback services (scripts/demo), a program of the test build
# made from the window tests' fakes; nothing of it is part of the
# application.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(kelo_demo_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(demo_services ${kelo_demo_dir}/demo_services.cpp ${kelo_demo_dir}/demo_chat.cpp
               ${kelo_demo_dir}/demo_mail.cpp ${kelo_demo_dir}/demo_calendar.cpp ${kelo_demo_dir}/demo_caldav.cpp
               ${kelo_demo_dir}/demo_seed.cpp
               ${kelo_sanitizer_options})
target_link_libraries(demo_services PRIVATE kelo_fakes kelo_calendar)
target_compile_options(demo_services PRIVATE ${kelo_test_code_options})

# The services start, each answers on its port, and they stop leaving no
# process and no folder behind; the application's starting state is written
# into the keyring of the test's own session bus.
add_test(NAME demo_services
         COMMAND ${kelo_demo_dir}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE}
                 ${kelo_demo_dir}/demo_services_test.py $<TARGET_FILE:demo_services>)
set_tests_properties(demo_services PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS demo)

# The demo in the real window: the seeded services, the sign-in, and the
# calendar's sync into the dedicated calendar with its report.
add_test(NAME demo_window
         COMMAND ${kelo_demo_dir}/../platform/with_keyring.sh --run ${Python3_EXECUTABLE}
                 ${kelo_demo_dir}/demo_window_test.py $<TARGET_FILE:kelo-client> $<TARGET_FILE:demo_services>)
set_tests_properties(demo_window PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS demo
                     ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
