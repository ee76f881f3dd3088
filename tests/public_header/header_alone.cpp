// The same use of the public header, compiled as C++.
#include "header_alone.c"
