# zelrun preview: the page-independent parts, and the command served to an HTTP client.
zel_add_test(zel_preview_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelPreviewControls_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerJpeg_test.cc
	LIBS zelpreview
	TIMEOUT 60
)

zel_add_test(zelrun_preview_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrunPreview_test.cc
	LIBS zelpreview
	TIMEOUT 180
)
target_compile_definitions(zelrun_preview_tests PRIVATE ZELRUN="$<TARGET_FILE:zelrun>")
add_dependencies(zelrun_preview_tests zelrun shadertoy)

# The page in a real browser: Debian's Chromium, driven by puppeteer-core, which
# scripts/setup.sh installs into the build folder with npm ci. Without them it is skipped.
find_program(ZEL_NODE node)
if(ZEL_NODE)
	add_test(NAME zelrun_preview_browser COMMAND ${ZEL_NODE} ${CMAKE_CURRENT_LIST_DIR}/browser/preview.test.js)
	set_tests_properties(zelrun_preview_browser PROPERTIES
		ENVIRONMENT "ZELRUN=$<TARGET_FILE:zelrun>;NODE_PATH=${CMAKE_BINARY_DIR}/browser-test/node_modules")
else()
	add_test(NAME zelrun_preview_browser COMMAND sh -c "echo 'SKIPPED: needs node (the Debian package nodejs)'; exit 77")
endif()
set_tests_properties(zelrun_preview_browser PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77)
