# The session tests against a private gnome-keyring on a private session bus
# (the platform tests' wrapper; the SecretService* suites of test_commands).
if(TARGET test_commands)
  add_test(NAME commands_secret_service
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_keyring.sh $<TARGET_FILE:test_commands>)
  set_tests_properties(commands_secret_service PROPERTIES
                       TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
