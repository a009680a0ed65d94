# zel_platform_gl: the GL context, the GPU object pools and shared-memory surfaces.
# (Empty until its first source lands: list sources with zel_add_module(zel_platform_gl ...).)
