# The host tests run the viewer program itself.
add_dependencies(test_host lumo482-viewer)
target_compile_definitions(test_host PRIVATE LUMO482_VIEWER_PROGRAM="$<TARGET_FILE:lumo482-viewer>")
