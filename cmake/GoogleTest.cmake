# Native build: Debian's libgtest-dev. Cross build: compile the GoogleTest sources
# that Debian's googletest package ships, with the cross compiler.
if(VARTO_WINDOWS)
    set(VARTO_GTEST_SRC /usr/src/googletest/googletest)
    if(NOT EXISTS "${VARTO_GTEST_SRC}/src/gtest-all.cc")
        message(FATAL_ERROR "GoogleTest sources missing: install the Debian package googletest")
    endif()
    add_library(varto_gtest STATIC "${VARTO_GTEST_SRC}/src/gtest-all.cc")
    target_include_directories(varto_gtest SYSTEM PUBLIC "${VARTO_GTEST_SRC}/include" PRIVATE "${VARTO_GTEST_SRC}")
    target_compile_options(varto_gtest PRIVATE -w)
    add_library(varto_gtest_main STATIC "${VARTO_GTEST_SRC}/src/gtest_main.cc")
    target_link_libraries(varto_gtest_main PUBLIC varto_gtest)
    target_compile_options(varto_gtest_main PRIVATE -w)
    add_library(GTest::gtest ALIAS varto_gtest)
    add_library(GTest::gtest_main ALIAS varto_gtest_main)
else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/TestTimeouts.cmake")

# One test program per folder of tests. Native programs list their cases to CTest;
# Windows programs run whole under Wine (one Wine start per program, not per case).
# TIMEOUT: seconds the Windows program may run (default VARTO_TEST_TIMEOUT); a native
# case may run 60 s. RESOURCE_LOCK: what the program shares with other test programs
# and must have to itself while it runs (under Wine they run side by side, in one
# prefix): "display" (it opens windows), "main_program" (it runs the shipped programs,
# which find each other by name and by named mutexes), "winsim_state_pointer" (it points
# the stand-in tools at its state file through the user's registry value) ...
# SHARDS: a Windows program with many slow cases runs as that many CTest tests, each
# with its share of the cases (GoogleTest's sharding) and the whole TIMEOUT.
function(varto_add_test_program name)
    cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest)
    varto_relative_file_names(${name})
    varto_limit_test_times()
    if(VARTO_WINDOWS)
        set(tests ${name})
        if(ARG_SHARDS GREATER 1)
            set(tests "")
            math(EXPR last "${ARG_SHARDS} - 1")
            foreach(index RANGE ${last})
                math(EXPR number "${index} + 1")
                add_test(NAME ${name}_${number}of${ARG_SHARDS} COMMAND ${name})
                set_tests_properties(${name}_${number}of${ARG_SHARDS} PROPERTIES ENVIRONMENT
                                     "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
                list(APPEND tests ${name}_${number}of${ARG_SHARDS})
            endforeach()
        else()
            add_test(NAME ${name} COMMAND ${name})
        endif()
        if(ARG_TIMEOUT)
            set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
        endif()
        if(ARG_RESOURCE_LOCK)
            set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
        endif()
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
    endif()
endfunction()
