#include "aes/aes.h"
