# zel_type_graphics: images, colour depth and wrap mode, shaders and the built-in ones, the
# image renderer; and, until their modules are complete, the element assembly methods of
# meshes and the current time, which shaders need.
zel_add_module(zel_type_graphics
	${CMAKE_CURRENT_LIST_DIR}/ZelImage.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageColorDepth.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageRenderer.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageWrapMode.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelMesh.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShader.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderImageMacros.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderShaders.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTime.cc
)
target_link_libraries(zel_type_graphics PRIVATE zel_platform zel_platform_gl PkgConfig::JSONC PkgConfig::GL)
