kelo_add_fuzz(message_view kelo_mail)
target_sources(fuzz_message_view PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/mail/html_checks.cpp)
target_include_directories(fuzz_message_view PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
