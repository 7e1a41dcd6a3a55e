#include "fetch/client.h"
