#pragma once
// The cloud recording service over the engine's REST binding.
#include "izmtrecord.h"
