// Storage for the identifiers of the public header (the sink exposes ISurfacePitch).
#include <initguid.h>

#include <morvath.h>
