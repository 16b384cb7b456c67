# The Secret Service tests of test_platform, against a private gnome-keyring
# on a private session bus (see platform/with_keyring.sh).
if(TARGET test_platform)
  add_test(NAME platform_secret_service
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/with_keyring.sh $<TARGET_FILE:test_platform>)
  set_tests_properties(platform_secret_service PROPERTIES
                       TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
