// mexFunction: the plug-in's entry point for MATLAB and GNU Octave.
#include "mex.h"

void mexFunction(int, mxArray*[], int, const mxArray*[]) {}
