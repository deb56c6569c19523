// A plug-in that offers only its initialisation entry point.
#include "platform/base/export.h"

VYX_EXTERN_C int MDecode_Init() { return 1; }
