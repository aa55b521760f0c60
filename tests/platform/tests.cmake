# The X11 display tests again on a private Xvfb server; the script skips, saying what is
# missing, on a machine without Xvfb or xauth.
if(X11_FOUND)
  add_test(NAME platform_x11_under_xvfb
           COMMAND sh ${dir}/under_xvfb.sh $<TARGET_FILE:test_platform>
                   "--gtest_filter=Images/X11Display.*:X11LiveViewer.*")
  set_tests_properties(platform_x11_under_xvfb PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# The drawing tests again with the plain reference form of the stretch.
add_test(NAME platform_drawing_reference_stretch
         COMMAND $<TARGET_FILE:test_platform> --gtest_filter=*Stretch*:*Drawing*)
set_tests_properties(platform_drawing_reference_stretch PROPERTIES
                     ENVIRONMENT LUMO482_TEST_STRETCH_FORM=reference)
