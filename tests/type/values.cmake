zel_add_test(zel_type_values_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelBoolean_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelColor_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelInteger_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelList_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelPoint_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelReal_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelText_test.cc
	MODULES zel_platform zel_type_values
	LIBS PkgConfig::JSONC
)

# Loads the built libzel.so, so it builds only when every group of modules builds.
zel_add_test(zel_type_values_exports_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelValueExports_test.cc
	LIBS ${CMAKE_DL_LIBS}
)
target_compile_definitions(zel_type_values_exports_tests PRIVATE ZEL_LIBRARY_PATH="$<TARGET_FILE:zel>")
add_dependencies(zel_type_values_exports_tests zel)
