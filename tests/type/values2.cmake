# Date-times, time units and transforms, without GL; meshes, uploaded and drawn by Mesa.
zel_add_test(zel_type_values2_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelTime_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTransform_test.cc
	MODULES zel_type_values2 zel_type_values zel_platform_gl zel_platform
	LIBS PkgConfig::JSONC PkgConfig::ICU PkgConfig::GL PkgConfig::EGL
)

zel_add_test(zel_mesh_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelMesh_test.cc
	${CMAKE_CURRENT_LIST_DIR}/GraphicsTestSupport.cc
	${CMAKE_CURRENT_LIST_DIR}/MesaSanitizerSuppressions.cc
	MODULES zel_type_graphics zel_type_values2 zel_type_values zel_platform_gl zel_platform
	LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt
	TIMEOUT 120
)

# Loads the built libzel.so, so it builds only when every group of modules builds.
zel_add_test(zel_type_values2_exports_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelValues2Exports_test.cc
	LIBS ${CMAKE_DL_LIBS}
)
target_compile_definitions(zel_type_values2_exports_tests PRIVATE ZEL_LIBRARY_PATH="$<TARGET_FILE:zel>")
add_dependencies(zel_type_values2_exports_tests zel)
