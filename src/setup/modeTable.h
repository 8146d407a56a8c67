// The print-mode table: the mode facts' own header, which the programs include from
// facts/include.
#pragma once

#include "inkband/facts/modeTable.h"
