# zel_type_graphics: images, colour depth and wrap mode, shaders and the built-in ones, the
# image renderer, blurs and colour mapping. Meshes and date-times, which shaders use, are in
# zel_type_values2.
zel_add_module(zel_type_graphics
	${CMAKE_CURRENT_LIST_DIR}/ZelImage.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageBlur.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageColorDepth.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageMapColors.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageRenderer.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageWrapMode.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShader.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderImageMacros.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderShaders.cc
)
target_link_libraries(zel_type_graphics PRIVATE zel_platform zel_platform_gl zel_type_values2 PkgConfig::JSONC PkgConfig::GL)
