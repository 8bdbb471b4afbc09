#pragma once
// The outgoing-user service over the engine's REST binding.
#include "izmtoutgoing.h"
