# The same tests once more with the scalar stage form (the default run uses the SIMD form).
add_test(NAME test_video.scalar_form COMMAND test_video)
set_tests_properties(test_video.scalar_form PROPERTIES ENVIRONMENT LUMO482_JPEG_FORM=scalar
                     TIMEOUT 600)
target_link_libraries(test_video PRIVATE PkgConfig::TURBOJPEG)
