#pragma once
// The engine's getters share the base layer's per-thread answers.
#include "zmtbase/threadcopy.h"
