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
#include "factory.h"
