// Bus-voltage reference of the voltage loop: its target from the input level, the slow tracking of
// the target once the start is complete, and the soft-start ramp.
#include "supervision.h"

#define VBUS_DELAY_HOLD (3000U)  // passes after a fault in which the target follows the input
#define VBUS_TARGET_GAIN (777U)  // target = input level x 777/2048 + 2199
#define VBUS_TARGET_SHIFT (11U)
#define VBUS_TARGET_OFFSET (2199U)
#define VBUS_TARGET_MIN (2882U)
#define VREF_TRACK_PASSES (5U)  // the reference moves one count every sixth pass
#define VREF_RAMP_STEP (3U)

void Vbus_Target_Update(void)
{
    const u16 passes = (u16)(Vbus_delay_cnt + 1U);
    Vbus_delay_cnt = (passes > VBUS_DELAY_HOLD) ? (u16)VBUS_DELAY_HOLD : passes;
    if (passes >= VBUS_DELAY_HOLD) {
        return;
    }

    u16 target = (u16)(((Vin_ton_value * VBUS_TARGET_GAIN) >> VBUS_TARGET_SHIFT) + VBUS_TARGET_OFFSET);
    if (target > VBUS_REF_New) {
        target = VBUS_REF_New;
    }
    if (target < VBUS_TARGET_MIN) {
        target = VBUS_TARGET_MIN;
    }
    Vbus_gain_comm = target;
}

// Runs in every pass: the OK_Flag read here is also the one the recovery of this pass acts on.
void Vbus_Ref_Track(void)
{
    Pass_OK_Flag = OK_Flag;
    if (Pass_OK_Flag != 1U) {
        return;
    }

    const u16 target = Vbus_gain_comm;
    const u16 vgain = VgainU16;
    if (vgain == target) {
        return;
    }
    Vref_Cnt = (u8)(Vref_Cnt + 1U);
    if (Vref_Cnt > VREF_TRACK_PASSES) {
        VgainU16 = (vgain < target) ? (u16)(vgain + 1U) : (u16)(vgain - 1U);
        Vref_Cnt = 0U;
    }
}

// Ramp of states 194 and 195: 3 counts per pass up to vos. The test uses the value before the
// addition, so cur_vos may pass vos by up to 2 counts for one pass before it is set back.
static void Vbus_Ref_Ramp_Step(void)
{
    if (VgainU16 >= VBUS_REF) {
        return;
    }
    u32 ramp = cur_vos;
    const u32 ceiling = vos;
    if (ramp < ceiling) {
        ramp = ramp + VREF_RAMP_STEP;
    } else {
        ramp = ceiling;
    }
    if (ramp > VBUS_REF) {
        ramp = VBUS_REF;
    }
    cur_vos = ramp;
    VgainU16 = (u16)ramp;
}

void Vbus_Ref_Ramp(void)
{
    switch (RunStateU16) {
    case STATE_START:  // only in the pass that has just left the start delay
        cur_vos = VpreU16;
        break;
    case STATE_PRE_RUN:
    case STATE_SETTLING:
        Vbus_Ref_Ramp_Step();
        break;
    default:
        break;
    }
}
