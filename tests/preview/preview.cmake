# zelrun preview: the page-independent parts, and the command served to an HTTP client.
zel_add_test(zel_preview_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelPreviewControls_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerJpeg_test.cc
	LIBS zelpreview
	TIMEOUT 60
)

zel_add_test(zelrun_preview_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrunPreview_test.cc
	${CMAKE_CURRENT_LIST_DIR}/zelrunPreviewServer_test.cc
	LIBS zelpreview
	TIMEOUT 180
)
target_compile_definitions(zelrun_preview_tests PRIVATE ZELRUN="$<TARGET_FILE:zelrun>")
add_dependencies(zelrun_preview_tests zelrun shadertoy)

# The page in a real browser.
zel_add_browser_test(zelrun_preview_browser ${CMAKE_CURRENT_LIST_DIR}/browser/preview.test.js)
# Record on the page, then the recording replayed by zelrun sequence.
zel_add_browser_test(zelrun_preview_record_browser ${CMAKE_CURRENT_LIST_DIR}/browser/record.test.js)
