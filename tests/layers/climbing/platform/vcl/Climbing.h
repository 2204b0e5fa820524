// A control of the framework that reaches the display components by a path
// that climbs out of its folder: the layer check must refuse it.
#pragma once

#include "../packs/PackSupport.h"
