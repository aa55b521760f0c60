# The X11 display test again on a private Xvfb server, when one is installed.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND X11_FOUND)
  add_test(NAME platform_x11_under_xvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -nolisten tcp"
                   $<TARGET_FILE:test_platform> --gtest_filter=Images/X11Display.*)
  set_tests_properties(platform_x11_under_xvfb PROPERTIES TIMEOUT 120)
endif()
