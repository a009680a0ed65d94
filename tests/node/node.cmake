# The node classes, called as the composition calls them; the Shadertoy node renders on Mesa.
zel_add_test(zel_node_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelNodes_test.cc
	${ZEL_GRAPHICS_TEST_SUPPORT}
	MODULES zel_node zel_node_text zel_graphics zel_values zel_platform_gl zel_platform
	LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt
	TIMEOUT 120
)

# The Shadertoy program's text, linked with the platform layer alone: no GL.
zel_add_test(zel_node_text_tests unit
	${CMAKE_CURRENT_LIST_DIR}/shadertoy/ZelShadertoyProgramText_test.cc
	MODULES zel_node_text zel_platform
)

# The site's rules for a program, as text: what the site refuses and how the rest is rewritten.
zel_add_test(zel_node_site_rules_tests unit
	${CMAKE_CURRENT_LIST_DIR}/shadertoy/ZelShadertoySiteRules_test.cc
	MODULES zel_node_text zel_platform
)

# The Shadertoy program's Cube A pass, drawn on Mesa.
zel_add_test(zel_cube_pass_tests gl
	${CMAKE_CURRENT_LIST_DIR}/shadertoy/ZelShadertoyCubePass_test.cc
	${ZEL_GRAPHICS_TEST_SUPPORT}
	MODULES zel_node zel_node_text zel_graphics zel_values zel_platform_gl zel_platform
	LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt
	TIMEOUT 120
)
