// The printer commands the module emits: the mode facts' own header, which the programs include from
// facts/include.
#pragma once

#include "inkband/facts/commands.h"
