# Every test has a time limit, so a hang fails with CTest's "Timeout" and its output so
# far instead of holding up the whole run. A directory that defines tests calls
# varto_limit_test_times() once; at the end of that directory every test defined there
# without a TIMEOUT of its own gets the default, and tests run under Wine learn their
# limit (scripts/wine-exec ends the program, and whatever it left running, a little
# before CTest would kill it and lose what it printed).
set(VARTO_TEST_TIMEOUT 300 CACHE STRING "Seconds a test may run when it sets no TIMEOUT of its own")
# What scripts/wine-exec keeps back from a Windows test's limit to end it and report.
set(VARTO_WINE_CLEANUP_SECONDS 20)

function(_varto_apply_test_times)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT limit)
        if(NOT limit)
            set(limit ${VARTO_TEST_TIMEOUT})
            set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
        endif()
        if(VARTO_WINDOWS)
            math(EXPR wine_limit "${limit} - ${VARTO_WINE_CLEANUP_SECONDS}")
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VARTO_WINE_TIME_LIMIT=${wine_limit}")
        endif()
    endforeach()
endfunction()

function(varto_limit_test_times)
    get_property(done DIRECTORY PROPERTY VARTO_TEST_TIMES_DEFERRED)
    if(NOT done)
        set_property(DIRECTORY PROPERTY VARTO_TEST_TIMES_DEFERRED TRUE)
        cmake_language(DEFER CALL _varto_apply_test_times)
    endif()
endfunction()
