# The Windows build's own tests, run under Wine through the cross-compiling emulator.

# The PE mapper on the real corvane20.dll from this program's resource, against the
# system loader on the same file beside the program.
corvane_test(engine_dll_tests component/engine_dll_test.cpp)
target_link_libraries(engine_dll_tests PRIVATE crvcore_loader corvaneplat)
corvane_embed_engine(engine_dll_tests)
corvane_engine_beside(engine_dll_tests)

# The console mode end to end under Wine: the program carries the engine, no DLL file of
# it lies beside the program. Wine makes the program's arguments from the Unix ones in the
# locale's character set, which must be UTF-8 for the names beyond ASCII.
add_test(NAME console_tests
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/app/console_test.sh $<TARGET_FILE:pingtool>)
set_tests_properties(console_tests PROPERTIES
    ENVIRONMENT "CONSOLE_TEST_RUNNER=${PROJECT_SOURCE_DIR}/scripts/wine-run;LC_ALL=C.UTF-8"
    TIMEOUT 120)

add_test(NAME many_hosts_tests
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/app/many_hosts_test.sh $<TARGET_FILE:pingtool>)
set_tests_properties(many_hosts_tests PROPERTIES
    ENVIRONMENT CONSOLE_TEST_RUNNER=${PROJECT_SOURCE_DIR}/scripts/wine-run
    TIMEOUT 180)

# The Win32 window under Wine on a virtual display.
include(app/win32_window.cmake)

# Standard error as a file, a pipe and a console. Wine gives a program a console only on a
# terminal: script runs the console case once more on one.
target_sources(platform_tests PRIVATE platform/console_text_test.cpp)
find_program(CORVANE_SCRIPT script)
if(CORVANE_SCRIPT)
    add_test(NAME console_text_tests
             COMMAND ${CORVANE_SCRIPT} -qec
                     "'${PROJECT_SOURCE_DIR}/scripts/wine-run' '$<TARGET_FILE:platform_tests>' --gtest_filter=ConsoleText.AConsoleShowsTheCharacters"
                     /dev/null)
    set_tests_properties(console_text_tests PROPERTIES
        ENVIRONMENT CONSOLE_TEXT_ON_TERMINAL=1
        TIMEOUT 120)
endif()
