# End to end: the built programs, driven over real sockets, one process per test.
zel_add_test(zel_glimra_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/Glimra_test.cc
	LIBS zelrunner
	TIMEOUT 120
)
target_compile_definitions(zel_glimra_tests PRIVATE ZEL_GLIMRA="$<TARGET_FILE:glimra>")
add_dependencies(zel_glimra_tests glimra)

# A runner that loads the composition into its own process and replaces it while it runs:
# linked with libzel.so, as such a runner is, so the library and the test share one runtime.
zel_add_test(zel_glimra_live_update_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/GlimraLiveUpdate_test.cc
	LIBS zel PkgConfig::ZMQ PkgConfig::JSONC ${CMAKE_DL_LIBS}
	TIMEOUT 120
)
target_compile_definitions(zel_glimra_live_update_tests PRIVATE ZEL_GLIMRA_LIBRARY="$<TARGET_FILE:glimra_library>")
add_dependencies(zel_glimra_live_update_tests glimra_library)

# The composition made by CONTRIBUTING's recipe, end to end.
zel_add_test(zel_recipe_composition_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/RecipeComposition_test.cc
	LIBS zelrunner
	TIMEOUT 120
)
target_compile_definitions(zel_recipe_composition_tests PRIVATE ZEL_RECIPE_COMPOSITION="$<TARGET_FILE:zel_recipe_composition>")
add_dependencies(zel_recipe_composition_tests zel_recipe_composition)
