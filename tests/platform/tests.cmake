# The X11 display test again on a private Xvfb server, when one is installed.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND X11_FOUND)
  # -noreset: Xvfb otherwise restarts itself whenever its last client leaves, and a test that
  # connects during the restart is refused. A private server can also fail to come up on a busy
  # machine; one more try with a fresh server tells that apart from a real failure, and the first
  # failure is printed as a warning with its output, so a flaky test does not go unseen.
  add_test(NAME platform_x11_under_xvfb
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/platform/retry_once.sh
                   ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset"
                   $<TARGET_FILE:test_platform>
                   "--gtest_filter=Images/X11Display.*:X11LiveViewer.*")
  set_tests_properties(platform_x11_under_xvfb PROPERTIES TIMEOUT 120)
endif()

# The drawing tests again with the plain reference form of the stretch.
add_test(NAME platform_drawing_reference_stretch
         COMMAND $<TARGET_FILE:test_platform> --gtest_filter=*Stretch*:*Drawing*)
set_tests_properties(platform_drawing_reference_stretch PROPERTIES
                     ENVIRONMENT LUMO482_TEST_STRETCH_FORM=reference)

# The retry wrapper reports a first failure with its cause before it tries again.
add_test(NAME platform_retry_reports_first_failure
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/platform/retry_once_test.sh)
