// Host layer for MATLAB and GNU Octave: console, allocation and the seed call.
#include "mex.h"
