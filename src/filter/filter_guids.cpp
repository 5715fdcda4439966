// Storage for the filter's own identifiers (the definitions are select-any, so a client that
// also defines them links too).
#include <objbase.h>

#include <initguid.h>

#include "morvath.h"
