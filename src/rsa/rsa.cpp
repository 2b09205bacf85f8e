#include "rsa/rsa.h"
