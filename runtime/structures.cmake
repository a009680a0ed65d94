# zel_runtime_structures: zel_add_module(zel_runtime_structures sources...) once its first source lands.
