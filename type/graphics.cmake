# zel_type_graphics: zel_add_module(zel_type_graphics sources...) once its first source lands.
