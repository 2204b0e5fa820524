// A control of the framework that reaches up into the display components:
// the layer check must refuse it.
#pragma once

#include "platform/packs/PackSupport.h"
