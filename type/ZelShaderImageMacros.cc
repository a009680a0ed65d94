// type/ZelShaderImageMacros.cc: the image macros of shader sources. The built-in sources of
// this system use none, so for now a source compiles as written.
#include "type/ZelShader.h"

void ZelShader_replaceImageMacros(ZelShader, std::string &, ZelShaderFile::Stage, ZelShaderIssues *)
{
}
