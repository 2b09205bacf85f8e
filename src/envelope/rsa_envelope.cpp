#include "envelope/envelope.h"
