// A shared object named like a plug-in that exports none of the entry points.
#include "platform/base/export.h"

VYX_EXTERN_C int NotADecoder() { return 1; }
