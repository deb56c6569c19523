// libAIQOR.so: the AIQOR_* functions come from the core, linked whole.
#include "camera/aiqor.h"
