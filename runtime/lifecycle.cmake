# zel_runtime_lifecycle: zel_add_module(zel_runtime_lifecycle sources...) once its first source lands.
