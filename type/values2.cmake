# zel_type_values2: zel_add_module(zel_type_values2 sources...) once its first source lands.
