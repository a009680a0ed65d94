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
