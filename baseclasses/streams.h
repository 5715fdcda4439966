// Our DirectShow base-class layer: include this one header.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "critsec.h"
#include "unknown.h"
#include "mediatype.h"
#include "setupdata.h"
#include "basefilter.h"
#include "basepin.h"
#include "allocator.h"
#include "transform.h"

// The module's class factory and entry routine, where the module provides them.
#if __has_include("factory.h")
#include "factory.h"
#endif
