// graphics/ZelShaderCompileLog.h: what the GL compiler says about one stage's source, for
// showing to whoever wrote it. Any thread; the compile runs inside ZelGlContext_perform.
#pragma once

#include "platform/ZelExport.h"

ZEL_BEGIN_C

// The compiler's log for a fragment stage that does not compile, as the driver writes it, or
// null when it compiles (or for null). The source is compiled as it is, without include
// expansion. Caller frees with free().
ZEL_EXPORT char *ZelShader_getFragmentCompileLog(const char *fragmentSource);

ZEL_END_C
