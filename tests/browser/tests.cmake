# The browser tests run the viewer program and drive chromium with tests/browser/drive.mjs.
add_dependencies(test_browser lumo482-viewer)
target_compile_definitions(test_browser PRIVATE
  LUMO482_VIEWER_PROGRAM="$<TARGET_FILE:lumo482-viewer>"
  LUMO482_BROWSER_DIR="${CMAKE_CURRENT_SOURCE_DIR}/browser")
