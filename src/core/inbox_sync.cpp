// Service client: rpc, registration, the sync pass, receiving, the switch, devices and pairing.
// (Being written; see the sync work.)
#include "inbox.h"
