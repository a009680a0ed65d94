# Image macros, blurs, colour mapping and the built-in shaders, drawn by Mesa.
zel_add_test(zel_graphics2_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderImageMacros_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageBlur_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderShaders_test.cc
	${CMAKE_CURRENT_LIST_DIR}/GraphicsTestSupport.cc
	${CMAKE_CURRENT_LIST_DIR}/MesaSanitizerSuppressions.cc
	MODULES zel_type_graphics zel_type_values2 zel_type_values zel_platform_gl zel_platform
	LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt
	TIMEOUT 300
)
