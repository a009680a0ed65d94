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
