# The X11 display test again on a private Xvfb server, when one is installed.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND X11_FOUND)
  # -noreset: Xvfb otherwise restarts itself whenever its last client leaves, and a test that
  # connects during the restart is refused. A private server can also fail to come up on a busy
  # machine; one more try with a fresh server tells that apart from a real failure.
  set(xvfb_command ${XVFB_RUN} -a -s "'-screen 0 1024x768x24 -nolisten tcp -noreset'"
      $<TARGET_FILE:test_platform> "--gtest_filter=Images/X11Display.*:X11LiveViewer.*")
  list(JOIN xvfb_command " " xvfb_line)
  add_test(NAME platform_x11_under_xvfb COMMAND sh -c "${xvfb_line} || ${xvfb_line}")
  set_tests_properties(platform_x11_under_xvfb PROPERTIES TIMEOUT 120)
endif()

# The drawing tests again with the plain reference form of the stretch.
add_test(NAME platform_drawing_reference_stretch
         COMMAND $<TARGET_FILE:test_platform> --gtest_filter=*Stretch*:*Drawing*)
set_tests_properties(platform_drawing_reference_stretch PROPERTIES
                     ENVIRONMENT LUMO482_TEST_STRETCH_FORM=reference)
