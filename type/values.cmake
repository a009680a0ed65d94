# zel_type_values: scalars, text, text case, colours, points, rectangles and their lists.
zel_add_module(zel_type_values
	${CMAKE_CURRENT_LIST_DIR}/ZelBoolean.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelColor.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelInteger.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelListValues.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelPoint2d.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelPoint3d.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelPoint4d.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelReal.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelText.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTextCase.cc
)
target_link_libraries(zel_type_values PRIVATE zel_platform PkgConfig::JSONC PkgConfig::ICU)
