#pragma once
// The fixed formats live in the platform layer, below the variant type that
// converts with them; this header keeps the place where callers look for them.
#include "platform/Formats.h"
