// The print modes as every program sees them: the mode facts' own header, which the programs include from
// facts/include.
#pragma once

#include "inkband/facts/modeFacts.h"
