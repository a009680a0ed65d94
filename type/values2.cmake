# zel_type_values2: date-times and time units, meshes and submeshes, 3D and 2D transforms.
zel_add_module(zel_type_values2
	${CMAKE_CURRENT_LIST_DIR}/ZelMesh.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTime.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTimeLists.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTimeUnit.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTransform.cc
)
target_link_libraries(zel_type_values2 PRIVATE zel_platform zel_type_values zel_platform_gl PkgConfig::JSONC PkgConfig::ICU PkgConfig::GL)
