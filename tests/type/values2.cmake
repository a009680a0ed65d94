# Date-times, time units and transforms, without GL; meshes, uploaded and drawn by Mesa.
zel_add_test(zel_type_values2_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelTime_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTransform_test.cc
	MODULES zel_type_values2 zel_type_values zel_platform_gl zel_platform
	LIBS PkgConfig::JSONC PkgConfig::ICU PkgConfig::GL PkgConfig::EGL
)
