/*
 * Starts the selected timer units together with one register write.
 */
#include "ll_peric.h"

void LL_TMR_SWSyncStart(uint32_t u32Unit)
{
    CM_PERIC->TMR_SYNENR = u32Unit & PERIC_TMR_SYNENR_ALL;
}
