# zel_type_values: zel_add_module(zel_type_values sources...) once its first source lands.
