# The plain values: linked with their own module and the platform only, no GL.
zel_add_test(zel_values_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelBoolean_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelColor_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelInteger_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelList_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelPoint_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelReal_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelText_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTime_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTransform_test.cc
	MODULES zel_values zel_platform
	LIBS PkgConfig::JSONC PkgConfig::ICU
)

# The types' names found in the built libzel.so, as the runner and loaders find them.
zel_add_test(zel_type_exports_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelValueExports_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTimeMeshTransformExports_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelGraphicsExports_test.cc
	LIBS ${CMAKE_DL_LIBS}
)
target_compile_definitions(zel_type_exports_tests PRIVATE ZEL_LIBRARY_PATH="$<TARGET_FILE:zel>")
add_dependencies(zel_type_exports_tests zel)
