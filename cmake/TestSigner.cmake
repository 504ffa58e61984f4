# Test equipment for the Windows build: a self-made code-signing key that the test
# builds (never the shipped program) pin as the publisher, and one more that is not
# pinned. Made once per build folder with openssl; osslsigncode signs with them.
set(VARTO_TEST_SIGNER_DIR "${CMAKE_BINARY_DIR}/test_signer")
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tests/scripts/make_test_signer" "${VARTO_TEST_SIGNER_DIR}"
                OUTPUT_VARIABLE VARTO_TEST_SIGNER_KEY_SHA256 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE VARTO_TEST_SIGNER_RESULT)
if(NOT VARTO_TEST_SIGNER_RESULT EQUAL 0 OR NOT VARTO_TEST_SIGNER_KEY_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "tests/scripts/make_test_signer failed (are openssl and osslsigncode installed?)")
endif()
find_program(VARTO_OSSLSIGNCODE osslsigncode REQUIRED)

# Signs `program` (a target) into the installers of tests/scripts/sign_test_installers
# in `folder`, after every build of it; `consumer` depends on them.
function(varto_signed_test_installers program folder consumer)
    set(stamp "${folder}/signed.stamp")
    add_custom_command(OUTPUT "${stamp}"
                       COMMAND "${PROJECT_SOURCE_DIR}/tests/scripts/sign_test_installers" "${VARTO_TEST_SIGNER_DIR}"
                               "$<TARGET_FILE:${program}>" "${folder}"
                       COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
                       DEPENDS ${program} "${PROJECT_SOURCE_DIR}/tests/scripts/sign_test_installers"
                       VERBATIM)
    add_custom_target(${consumer}_signed_installers DEPENDS "${stamp}")
    add_dependencies(${consumer} ${consumer}_signed_installers)
endfunction()
