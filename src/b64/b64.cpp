#include "b64/b64.h"
