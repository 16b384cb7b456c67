# The tests of test_platform that need a private session bus: the Secret
# Service against a private gnome-keyring, and the opener and notifier
# against fake desktop services (see platform/with_keyring.sh).
if(TARGET test_platform)
  add_test(NAME platform_session_bus
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_keyring.sh $<TARGET_FILE:test_platform>)
  set_tests_properties(platform_session_bus PROPERTIES
                       TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
