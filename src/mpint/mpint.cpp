#include "mpint/mpint.h"
