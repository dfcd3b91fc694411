// HRPWM configuration: counting, output actions, compares, buffers, phase link of phase B to
// phase A, comparator events, brake link and outputs; calibration and pin hand-over.
#include "hrtimer.h"

#include "ll_fcg.h"
#include "ll_gpio.h"
#include "pwm_timing.h"
#include "variable.h"
#include "varnix_core.h"

// Brings up six HRPWM units from constant tables and hands their outputs to the pins as the last
// step. HRTIM_Config fixes the order: clock, reset and calibration, then the per-unit settings,
// then the links between units, comparators and brakes. The loops use a zero-based index both for
// HrpwmUnit and for the table rows, so the rows must stay in unit order. Several steps share a
// register, PCNAR1 and GCONR1 among them, and merge their bits into what earlier steps left there.
#define HRPWM_UNIT_COUNT (6U)

// One-letter codes keep the action table in narrow columns; they are undefined straight after it
// so that they cannot replace the same letters in later code.
#define L HRPWM_PWM_LOW
#define H HRPWM_PWM_HIGH
#define K HRPWM_PWM_HOLD

// Up-count action of one channel on each counter and compare event.
typedef struct {
    // Field order is the column order of HRPWM_ACTIONS, whose rows are positional, so moving a
    // field changes waveforms without a compile error. As an example, channel A of unit 1 is low
    // at peak, valley and compare A and goes high at compare B, while its channel B goes low at
    // compare E and high at compare F.
    u8 start;
    u8 stop;
    u8 peak;
    u8 valley;
    u8 cmpA;
    u8 cmpB;
    u8 cmpE;
    u8 cmpF;
    u8 scmpA;
    u8 scmpB;
} HRPWM_ACTION;

// Channel A and channel B of units 1 to 6.
static const HRPWM_ACTION HRPWM_ACTIONS[HRPWM_UNIT_COUNT][2] = {
    {{L, L, L, L, L, H, K, K, K, K}, {L, L, L, L, L, L, L, H, K, K}},
    {{L, L, L, L, L, H, K, K, K, K}, {L, L, L, L, L, L, L, H, K, K}},
    {{L, L, K, H, L, K, K, K, K, K}, {K, K, K, K, K, K, K, K, K, K}},
    {{L, L, K, H, L, K, K, K, K, K}, {K, K, K, H, K, L, K, K, K, K}},
    {{K, K, K, K, L, H, K, K, K, K}, {K, K, K, K, K, K, L, H, K, K}},
    {{L, L, K, H, L, K, K, K, K, K}, {L, L, K, H, K, L, K, K, K, K}},
};

#undef L
#undef H
#undef K

// Period and compares of one unit; each is written to its active register and its buffer.
typedef struct {
    u32 period;
    u32 cmpA;
    u32 cmpB;
    u32 cmpE;
    u32 cmpF;
    u32 scmpA;
    u32 scmpB;
} HRPWM_COMPARES;

// Units 1 and 2 start with compares A and B at PWM_DEAD_TIME, the value Fault_Stop uses for no
// on-time. Unit 5 starts with SLOW_LEG_OFF in four compares, the value Slow_Leg_Select gives a
// switch it keeps off.
static const HRPWM_COMPARES HRPWM_START_COMPARES[HRPWM_UNIT_COUNT] = {
    {PWM_PERIOD, PWM_DEAD_TIME, PWM_DEAD_TIME, 3848U, 3848U, 3840U, PWM_NO_CLEAR},
    {PWM_PERIOD_U2, PWM_DEAD_TIME, PWM_DEAD_TIME, 3848U, 3848U, 3840U, PWM_NO_CLEAR},
    {HRPWM3_PERIOD, 17307U, 16000U, 16512U, 101630U, 18290U, 21948U},
    {HRPWM4_PERIOD, 5720U, 5720U, 16512U, 101630U, 18290U, 21948U},
    {SLOW_LEG_PERIOD, SLOW_LEG_OFF, SLOW_LEG_OFF, SLOW_LEG_OFF, SLOW_LEG_OFF, 480000U, 480000U},
    {HRPWM6_PERIOD, 0U, 0U, 0U, 0U, 0U, 0U},
};

// Buffer enables, transfer points, global-buffer flag source and global transfer enable per unit.
typedef struct {
    u32 bconr1;
    u32 bconr2;
    u32 dconr;
    // A code for a multi-bit field, not a flag: Hrpwm_Buffers clears the old field before merging
    // it, while the other columns are simply ORed in.
    u32 bfsel;
    u32 gbconr;
    u32 gbconrThen;  // set by a second write after gbconr
} HRPWM_BUFFERS;

// Holds buffer enables but no transfer points, unlike HRPWM_BCONR1_AT_PERIOD_END; units 1 and 2
// rely on the global buffer source in their rows for the transfer.
#define HRPWM_BCONR1_FAST \
    (HRPWM_BCONR1_BENP | HRPWM_BCONR1_BENAE | HRPWM_BCONR1_BENBF | HRPWM_BCONR1_BENSPA | HRPWM_BCONR1_BENSPB)
#define HRPWM_BCONR2_FILTER \
    (HRPWM_BCONR2_BENEEFOFF | HRPWM_BCONR2_BTRUEEFOFF | HRPWM_BCONR2_BENEEFWIN | HRPWM_BCONR2_BTRUEEFWIN)
// Only unit 2 adds these transfer points, being the unit whose phase is tied to unit 1 by
// Hrpwm_PhaseLink.
#define HRPWM_BCONR2_PHASE_RESTART                                                                \
    (HRPWM_BCONR2_BTRU0DT | HRPWM_BCONR2_BTRU0SPB | HRPWM_BCONR2_BTRU0SPA | HRPWM_BCONR2_BTRU0P | \
     HRPWM_BCONR2_BTRU0BF | HRPWM_BCONR2_BTRU0AE | HRPWM_BCONR2_BTRU0EEFOFF | HRPWM_BCONR2_BTRU0EEFWIN)
#define HRPWM_BCONR1_AT_PERIOD_END                                                       \
    (HRPWM_BCONR1_BENP | HRPWM_BCONR1_BENAE | HRPWM_BCONR1_BENBF | HRPWM_BCONR1_BTRUAE | \
     HRPWM_BCONR1_BTRUBF | HRPWM_BCONR1_BTRUP)

// Unit 2 takes its global source from the transfer that follows unit 1's, so new values for the
// two phases load in sequence. Unit 4 has no global source and depends on its own period-end
// transfer points.
static const HRPWM_BUFFERS HRPWM_START_BUFFERS[HRPWM_UNIT_COUNT] = {
    {HRPWM_BCONR1_FAST, HRPWM_BCONR2_FILTER, 0U, HRPWM_GLOBAL_BUF_SRC_U1_SINGLE, HRPWM_COMMON_GBCONR_BTRU1EN,
     HRPWM_COMMON_GBCONR_OSTENU1},
    {HRPWM_BCONR1_FAST, HRPWM_BCONR2_FILTER | HRPWM_BCONR2_PHASE_RESTART, 0U,
     HRPWM_GLOBAL_BUF_SRC_AFTER_U1_SINGLE, HRPWM_COMMON_GBCONR_BTRU2EN, 0U},
    {HRPWM_BCONR1_BENP | HRPWM_BCONR1_BENAE | HRPWM_BCONR1_BENBF, 0U, 0U, HRPWM_GLOBAL_BUF_SRC_CNT_PEAK,
     HRPWM_COMMON_GBCONR_BTRU3EN, 0U},
    {HRPWM_BCONR1_AT_PERIOD_END, 0U, 0U, HRPWM_GLOBAL_BUF_SRC_NONE, HRPWM_COMMON_GBCONR_BTRU4EN, 0U},
    {HRPWM_BCONR1_AT_PERIOD_END | HRPWM_BCONR1_BTRUSPB | HRPWM_BCONR1_BENSPB, 0U,
     HRPWM_DCONR_DTBENU | HRPWM_DCONR_DTBEND, HRPWM_GLOBAL_BUF_SRC_CNT_PEAK, HRPWM_COMMON_GBCONR_BTRU5EN, 0U},
    {HRPWM_BCONR1_AT_PERIOD_END, 0U, 0U, HRPWM_GLOBAL_BUF_SRC_CNT_PEAK, HRPWM_COMMON_GBCONR_BTRU6EN, 0U},
};

// Brake group, release point and output while braked; units 3, 4 and 6 keep the reset link
// (no brake action).
typedef struct {
    u32 channel;
    u32 release;
    // HRPWM_EMB_PIN_NORMAL also serves as a marker: Hrpwm_BrakeLink then skips the channel and
    // release columns, so their contents in such rows have no effect.
    u32 level;
} HRPWM_BRAKE_LINK;

// Units 1, 2 and 5 each hang on a different brake group, which is why the brake handler and
// Fault_Stop must brake all three groups to force every linked output low. Units 1 and 2 resume at
// a valley and unit 5 at a peak, so none restarts in the middle of a period.
static const HRPWM_BRAKE_LINK HRPWM_BRAKE_LINKS[HRPWM_UNIT_COUNT] = {
    {HRPWM_EMB_EVT_CH0, HRPWM_EMB_RELEASE_VALLEY, HRPWM_EMB_PIN_LOW},
    {HRPWM_EMB_EVT_CH2, HRPWM_EMB_RELEASE_VALLEY, HRPWM_EMB_PIN_LOW},
    {HRPWM_EMB_EVT_CH0, HRPWM_EMB_RELEASE_IMMED, HRPWM_EMB_PIN_NORMAL},
    {HRPWM_EMB_EVT_CH0, HRPWM_EMB_RELEASE_IMMED, HRPWM_EMB_PIN_NORMAL},
    {HRPWM_EMB_EVT_CH3, HRPWM_EMB_RELEASE_PEAK, HRPWM_EMB_PIN_LOW},
    {HRPWM_EMB_EVT_CH0, HRPWM_EMB_RELEASE_IMMED, HRPWM_EMB_PIN_NORMAL},
};

#define HRPWM_EVT_FILTER_SPAN (4611U)  // blanking offset and window, HRPWM counts
#define HRPWM_EXT_EVENT_COUNT (10U)
// Two bits per unit, starting with unit 1 A at bit 0, put unit 3 B at bit 5: 0xFFF without 0x020
// is 0xFDF. Its action row holds on every event, and HRPWM_GPIO_USED leaves it out as well, so the
// two masks must change together.
#define HRPWM_SSTARUNR2_USED (0xFDFU)  // every channel but unit 3 B
#define HRPWM_GPIO_USED                                                                             \
    (GPIO_HRPWM1_PWMA | GPIO_HRPWM1_PWMB | GPIO_HRPWM2_PWMA | GPIO_HRPWM2_PWMB | GPIO_HRPWM3_PWMA | \
     GPIO_HRPWM4_PWMA | GPIO_HRPWM4_PWMB | GPIO_HRPWM5_PWMA | GPIO_HRPWM5_PWMB | GPIO_HRPWM6_PWMA | \
     GPIO_HRPWM6_PWMB)

// The index is zero-based, so 0 gives unit 1. Values of 5 and above all give unit 6, which means
// an index out of range would quietly reconfigure that unit.
static CM_HRPWM_TypeDef *HrpwmUnit(u32 u32Index)
{
    switch (u32Index) {
    case 0U:
        return CM_HRPWM1;
    case 1U:
        return CM_HRPWM2;
    case 2U:
        return CM_HRPWM3;
    case 3U:
        return CM_HRPWM4;
    case 4U:
        return CM_HRPWM5;
    default:
        return CM_HRPWM6;
    }
}

// Read-modify-write of one field.
static void SetField(VARNIX_REG32 &reg, u32 u32Mask, u32 u32Pos, u32 u32Value)
{
    // The mask is given unshifted and also trims the value, so an oversized code cannot spill into
    // a neighbouring field. With mask 0x7, position 4 and value 2, bits 4 to 6 are cleared and
    // 0x20 is merged in. The sequence is not atomic: a change made to the same register by an
    // interrupt between read and write would be lost.
    reg = (reg & ~(u32Mask << u32Pos)) | ((u32Value & u32Mask) << u32Pos);
}

static void SetAction(VARNIX_REG32 &reg, u32 u32Pos, u32 u32Code)
{
    SetField(reg, HRPWM_PCNR_FIELD, u32Pos, u32Code);
}

/* ---------------------------------------------------------------------------------------------- */
/* Calibration                                                                                    */
/* ---------------------------------------------------------------------------------------------- */
void HRPWM_Calibrate_SingleDisable(void)
{
    CM_HRPWM_COMMON->CALCR &= ~HRPWM_COMMON_CALCR_CAL;
}

void HRPWM_Calibrate_PeriodDisable(void)
{
    CM_HRPWM_COMMON->CALCR &= ~HRPWM_COMMON_CALCR_CALEN;
}

void HRPWM_Calibrate_ClearFlag(uint32_t u32Flag)
{
    // Masking with HRPWM_CALIB_FLAG_ALL keeps a caller's argument from clearing the control bits
    // in the same register.
    CM_HRPWM_COMMON->CALCR &= ~(u32Flag & HRPWM_CALIB_FLAG_ALL);
}

void HRPWM_Calibrate_SingleEnable(void)
{
    CM_HRPWM_COMMON->CALCR |= HRPWM_COMMON_CALCR_CAL;
}

// SET means that at least one of the requested bits is set, so a combined mask cannot tell which
// one it was.
en_flag_status_t HRPWM_Calibrate_GetStatus(uint32_t u32Flag)
{
    return ((CM_HRPWM_COMMON->CALCR & u32Flag) != 0U) ? SET : RESET;
}

// Starts one calibration and blocks until it ends. Returns LL_OK on success, LL_ERR when it ends
// with the error flag set, and LL_ERR_TIMEOUT when the end flag never appears.
int32_t HRPWM_Calibrate_ProcessSingle(void)
{
    u32 u32Timeout = HRPWM_CALIB_TIMEOUT;
    int32_t i32Ret = LL_OK;

    // Running calibrations are stopped and old flags cleared before the start; an end flag left
    // from an earlier run would otherwise finish the wait at once with a stale result.
    HRPWM_Calibrate_SingleDisable();
    HRPWM_Calibrate_PeriodDisable();
    HRPWM_Calibrate_ClearFlag(HRPWM_CALIB_FLAG_ALL);
    HRPWM_Calibrate_SingleEnable();

    while (HRPWM_Calibrate_GetStatus(HRPWM_CALIB_FLAG_END) == RESET) {
        // The limit counts polls, not time, so the real wait depends on the core clock. The flag
        // is read once more than the limit: a limit of 2 gives three reads before the timeout.
        if (u32Timeout == 0U) {
            return LL_ERR_TIMEOUT;
        }
        u32Timeout--;
    }
    if (HRPWM_Calibrate_GetStatus(HRPWM_CALIB_FLAG_ERR) == SET) {
        i32Ret = LL_ERR;
    }
    return i32Ret;
}

/* ---------------------------------------------------------------------------------------------- */
/* Gate pins                                                                                      */
/* ---------------------------------------------------------------------------------------------- */
static void RaiseDrive(VARNIX_REG16 &pcr)
{
    // Only the drive bits are added; the pin's other settings stay as they were.
    pcr = (u16)(pcr | GPIO_PCR_DRV);
}

void GPIO_LLC_HB_outputs_Config(void)
{
    // The port registers ignore writes until this key is written, so it has to precede the pin
    // hand-over and the drive settings.
    CM_GPIO->PWPR = GPIO_REG_UNLOCK_KEY;
    // This assignment replaces the whole register, so an output missing from the mask is not
    // routed to its pin.
    CM_GPIO->HRPWM = HRPWM_GPIO_USED;
    RaiseDrive(CM_GPIO->PCRC6);
    RaiseDrive(CM_GPIO->PCRC7);
    RaiseDrive(CM_GPIO->PCRC8);
    RaiseDrive(CM_GPIO->PCRC9);
    RaiseDrive(CM_GPIO->PCRB12);
    RaiseDrive(CM_GPIO->PCRB13);
    RaiseDrive(CM_GPIO->PCRB14);
    RaiseDrive(CM_GPIO->PCRB15);
    RaiseDrive(CM_GPIO->PCRA8);
    RaiseDrive(CM_GPIO->PCRA9);
    RaiseDrive(CM_GPIO->PCRA10);
    RaiseDrive(CM_GPIO->PCRA11);
}

/* ---------------------------------------------------------------------------------------------- */
/* Configuration steps                                                                            */
/* ---------------------------------------------------------------------------------------------- */
static void Hrpwm_ClockAndReset(void)
{
    // Clocks come before the reset because HRPWM_DeInit has to reach the registers. The reset in
    // turn gives the later steps, many of which only OR bits in, a known starting value.
    FCG_Fcg2PeriphClockCmd(PWC_FCG2_HRPWM_1 | PWC_FCG2_HRPWM_2 | PWC_FCG2_HRPWM_3 | PWC_FCG2_HRPWM_4 |
                               PWC_FCG2_HRPWM_5 | PWC_FCG2_HRPWM_6,
                           ENABLE);
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        HRPWM_DeInit(HrpwmUnit(u32Unit));
    }
}

// A failed calibration leaves the firmware here for good, before any output reaches its pin.
static void Hrpwm_CalibrateOrHalt(void)
{
    if (HRPWM_Calibrate_ProcessSingle() != LL_OK) {
        for (;;) {
            // An enabled interrupt still runs its handler and wakes the core, so the wait has to
            // sit inside the loop.
            __WFI();
        }
    }
}

static void Hrpwm_EnableAndInit(void)
{
    stc_hrpwm_init_t stcHrpwmInit;

    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        HrpwmUnit(u32Unit)->CR |= HRPWM_CR_EN;
    }
    stcHrpwmInit.u32CountMode = HRPWM_MD_SAWTOOTH;
    // One common period serves only to initialise the units; Hrpwm_StartCompares then writes each
    // unit's own period from the table.
    stcHrpwmInit.u32PeriodValue = PWM_PERIOD;
    stcHrpwmInit.u32CountReload = HRPWM_CNT_RELOAD_ON;
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        (void)HRPWM_Init(HrpwmUnit(u32Unit), &stcHrpwmInit);
    }
}

// Works for either channel because the registers come in by reference. Channel B's registers are
// written with the channel A position macros, which relies on both having the same field layout.
static void Hrpwm_ChannelActions(VARNIX_REG32 &pcnr1, VARNIX_REG32 &pcnr2, VARNIX_REG32 &pcnr3,
                                 const HRPWM_ACTION *pAction)
{
    SetAction(pcnr1, HRPWM_PCNAR1_STAC_POS, pAction->start);
    SetAction(pcnr1, HRPWM_PCNAR1_STPC_POS, pAction->stop);
    SetAction(pcnr1, HRPWM_PCNAR1_OVFC_POS, pAction->peak);
    SetAction(pcnr1, HRPWM_PCNAR1_UDFC_POS, pAction->valley);
    SetAction(pcnr1, HRPWM_PCNAR1_CMAUC_POS, pAction->cmpA);
    SetAction(pcnr1, HRPWM_PCNAR1_CMBUC_POS, pAction->cmpB);
    SetAction(pcnr2, HRPWM_PCNR_CME_POS, pAction->cmpE);
    SetAction(pcnr2, HRPWM_PCNR_CMF_POS, pAction->cmpF);
    SetAction(pcnr2, HRPWM_PCNR_SCMA_POS, pAction->scmpA);
    SetAction(pcnr2, HRPWM_PCNR_SCMB_POS, pAction->scmpB);
    // External events start out as hold. Hrpwm_PhaseAEvents and Hrpwm_PhaseBEvents later replace
    // this for events 5 and 9, so they must run after this step or their pulse cut would be
    // erased.
    for (u32 u32Event = 1U; u32Event <= HRPWM_EXT_EVENT_COUNT; u32Event++) {
        SetAction(pcnr2, HRPWM_PCNR_EXEV_POS(u32Event), HRPWM_PWM_EXT_EVT_HOLD);
    }
    // Down-count: every action holds (saw-tooth counting never reaches them).
    SetAction(pcnr1, HRPWM_PCNAR1_CMADC_POS, HRPWM_PWM_HOLD);
    SetAction(pcnr1, HRPWM_PCNAR1_CMBDC_POS, HRPWM_PWM_HOLD);
    SetAction(pcnr3, HRPWM_PCNR_CME_POS, HRPWM_PWM_HOLD);
    SetAction(pcnr3, HRPWM_PCNR_CMF_POS, HRPWM_PWM_HOLD);
    SetAction(pcnr3, HRPWM_PCNR_SCMA_POS, HRPWM_PWM_HOLD);
    SetAction(pcnr3, HRPWM_PCNR_SCMB_POS, HRPWM_PWM_HOLD);
    for (u32 u32Event = 1U; u32Event <= HRPWM_EXT_EVENT_COUNT; u32Event++) {
        SetAction(pcnr3, HRPWM_PCNR_EXEV_POS(u32Event), HRPWM_PWM_EXT_EVT_HOLD);
    }
}

static void Hrpwm_OutputActions(void)
{
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        CM_HRPWM_TypeDef *HRPWMx = HrpwmUnit(u32Unit);
        Hrpwm_ChannelActions(HRPWMx->PCNAR1, HRPWMx->PCNAR2, HRPWMx->PCNAR3, &HRPWM_ACTIONS[u32Unit][0]);
        Hrpwm_ChannelActions(HRPWMx->PCNBR1, HRPWMx->PCNBR2, HRPWMx->PCNBR3, &HRPWM_ACTIONS[u32Unit][1]);
    }
}

static void Hrpwm_StartCompares(void)
{
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        CM_HRPWM_TypeDef *HRPWMx = HrpwmUnit(u32Unit);
        const HRPWM_COMPARES *pCmp = &HRPWM_START_COMPARES[u32Unit];
        // Loading the buffer with the same value as the active register means that the first
        // transfer repeats the start value instead of bringing in the buffer's reset content.
        HRPWMx->HRPERAR = pCmp->period;
        HRPWMx->HRPERBR = pCmp->period;
        // The pairs are not alphabetical neighbours: C buffers A, D buffers B, G buffers E and H
        // buffers F. Code that changes a compare through its buffer has to follow the same
        // pairing.
        HRPWMx->HRGCMAR = pCmp->cmpA;
        HRPWMx->HRGCMCR = pCmp->cmpA;
        HRPWMx->HRGCMBR = pCmp->cmpB;
        HRPWMx->HRGCMDR = pCmp->cmpB;
        HRPWMx->HRGCMER = pCmp->cmpE;
        HRPWMx->HRGCMGR = pCmp->cmpE;
        HRPWMx->HRGCMFR = pCmp->cmpF;
        HRPWMx->HRGCMHR = pCmp->cmpF;
        HRPWMx->SCMAR = pCmp->scmpA;
        HRPWMx->SCMCR = pCmp->scmpA;
        HRPWMx->SCMBR = pCmp->scmpB;
        HRPWMx->SCMDR = pCmp->scmpB;
    }
}

static void Hrpwm_DeadTimes(void)
{
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        // Every unit gets the same dead time in both registers, although only unit 5's row sets
        // the dead-time bits in DCONR.
        HrpwmUnit(u32Unit)->HRDTUAR = PWM_DEAD_TIME;
        HrpwmUnit(u32Unit)->HRDTUBR = PWM_DEAD_TIME;
    }
}

static void Hrpwm_Buffers(void)
{
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        CM_HRPWM_TypeDef *HRPWMx = HrpwmUnit(u32Unit);
        const HRPWM_BUFFERS *pBuf = &HRPWM_START_BUFFERS[u32Unit];
        HRPWMx->BCONR1 |= pBuf->bconr1;
        HRPWMx->BCONR2 |= pBuf->bconr2;
        HRPWMx->DCONR |= pBuf->dconr;
        HRPWMx->GCONR1 = (HRPWMx->GCONR1 & ~HRPWM_GCONR1_BFSEL) | pBuf->bfsel;
        // GBCONR is common to all units, so each pass adds its own bit and must not overwrite
        // those of the units before it.
        CM_HRPWM_COMMON->GBCONR |= pBuf->gbconr;
        // Only unit 1 has a second value. Its HRPWM_COMMON_GBCONR_OSTENU1 bit goes in by a
        // separate write, when HRPWM_COMMON_GBCONR_BTRU1EN is already set.
        if (pBuf->gbconrThen != 0U) {
            CM_HRPWM_COMMON->GBCONR |= pBuf->gbconrThen;
        }
    }
}

static void Hrpwm_PhaseLink(void)
{
    stc_hrpwm_ph_config_t stcPhConfig;

    // The phase distance is measured on unit 1's counter: reaching PWM_PHASE_SHIFT produces the
    // match that unit 2 is set to follow below.
    CM_HRPWM1->PHSCMP1A = PWM_PHASE_SHIFT;
    CM_HRPWM1->PHSCMP1B = PWM_PHASE_SHIFT;
    (void)HRPWM_PH_StructInit(&stcPhConfig);
    stcPhConfig.u32PhaseIndex = HRPWM_PH_MATCH_IDX1;
    // With both force options off, a match acts on unit 2's timing without forcing a level on
    // either of its outputs.
    stcPhConfig.u32ForceChA = HRPWM_PH_MATCH_FORCE_CHA_OFF;
    stcPhConfig.u32ForceChB = HRPWM_PH_MATCH_FORCE_CHB_OFF;
    (void)HRPWM_PH_Config(CM_HRPWM2, &stcPhConfig);
    // The link is enabled only after the compare value and the match selection are in place, so
    // unit 2 cannot follow a half-configured match.
    CM_HRPWM2->PHSCTL |= HRPWM_PHSCTL_PHSEN;
    CM_HRPWM1->PHSCTL |= HRPWM_PHSCTL_BENPHS;
}

// Event n of the common block: first-level source, sensitivity and polarity, second-level source.
static VARNIX_REG32 &EventControl(u32 u32Event)
{
    // Events 1 to 5 are in the first register and 6 to 10 in the second; event 10 therefore
    // selects EECR2. The position macros take the same event number, so register and position have
    // to be derived from one value.
    return (u32Event <= 5U) ? CM_HRPWM_COMMON->EECR1 : CM_HRPWM_COMMON->EECR2;
}

static void Event_Source(u32 u32Event, u32 u32Src2)
{
    // Selection has two stages: the event is pointed at its second-level source here, and the next
    // write to GCTLR decides which comparator that is.
    SetField(EventControl(u32Event), HRPWM_EECR_SRC_FIELD, HRPWM_EECR_SRC_POS(u32Event), HRPWM_EVT_SRC2);
    SetField(CM_HRPWM_COMMON->GCTLR, HRPWM_GCTLR_SRC2_FIELD, HRPWM_GCTLR_SRC2_POS(u32Event), u32Src2);
}

static void Event_Level(u32 u32Event)
{
    SetField(EventControl(u32Event), HRPWM_EECR_SNS_FIELD, HRPWM_EECR_SNS_POS(u32Event), HRPWM_EVT_VALID_LVL);
}

static void Event_ActiveLow(u32 u32Event)
{
    SetField(EventControl(u32Event), HRPWM_EECR_POL_FIELD, HRPWM_EECR_POL_POS(u32Event),
             HRPWM_EVT_VALID_LVL_LOW);
}

static void Filter_Mode(VARNIX_REG32 &eefltcr, u32 u32Event)
{
    // The caller has to pass the register that holds the event's field, since this function does
    // not choose it: EEFLTCR1 for event 5, EEFLTCR2 for events 9 and 10.
    SetField(eefltcr, HRPWM_EEFLTCR_FM_FIELD, HRPWM_EEFLTCR_FM_POS(u32Event), HRPWM_EVT_FILTER_MD_BLANK_U1);
}

// Blanking filter offset and window, both buffers, 4611 counts counted up.
static void Filter_Span(CM_HRPWM_TypeDef *HRPWMx)
{
    HRPWMx->EEFOFFSETAR = HRPWM_EVT_FILTER_SPAN | HRPWM_EVT_FILTER_OFS_DIR_UP;
    HRPWMx->EEFOFFSETBR = HRPWM_EVT_FILTER_SPAN | HRPWM_EVT_FILTER_OFS_DIR_UP;
    HRPWMx->EEFWINAR = HRPWM_EVT_FILTER_SPAN | HRPWM_EVT_FILTER_WIN_DIR_UP;
    HRPWMx->EEFWINBR = HRPWM_EVT_FILTER_SPAN | HRPWM_EVT_FILTER_WIN_DIR_UP;
}

// Events 5 (active high) and 10 (active low) from comparator 1 cut phase A's pulse.
static void Hrpwm_PhaseAEvents(void)
{
    Event_Source(5U, HRPWM_EVT_SRC2_CMP1);
    Event_Source(10U, HRPWM_EVT_SRC2_CMP1);
    Event_Level(5U);
    Event_Level(10U);
    Event_ActiveLow(10U);
    // Overrides the hold written by Hrpwm_ChannelActions, so an active comparator pulls channel A
    // low before its normal end. Event 10 gets a source and a filter here but no output action.
    SetAction(CM_HRPWM1->PCNAR2, HRPWM_PCNR_EXEV_POS(5U), HRPWM_PWM_EXT_EVT_LOW);
    // Links the counter clear to special compare B, which the start table sets to PWM_NO_CLEAR, so
    // the clear stays out of play until that compare is changed.
    CM_HRPWM1->HCLRR2 |= HRPWM_HCLRR2_HCLRSCMB1;
    CM_HRPWM1->HCLRR1 |= HRPWM_HCLRR1_CLES;
    CM_HRPWM1->GCONR1 |= HRPWM_EVT_FILTER_REPLACE_MD2_VALLEY;
    // GCONR1 already carries the buffer source chosen in Hrpwm_Buffers, so only the swap-mode
    // field is cleared before the new mode goes in.
    CM_HRPWM1->GCONR1 =
        (CM_HRPWM1->GCONR1 & ~HRPWM_GCONR1_SWAPMD) | HRPWM_GCONR1_SWAPEN | HRPWM_PWM_CH_SWAP_MD_NOT_IMMED;
    CM_HRPWM1->GCONR1 |= HRPWM_GCONR1_CMSCBUEN;
    CM_HRPWM1->GCONR1 |= HRPWM_GCONR1_CMSCAUEN;
    Filter_Span(CM_HRPWM1);
    CM_HRPWM1->EEFLTCR1 |= HRPWM_EVT_FILTER_INIT_POLARITY_HIGH;
    Filter_Mode(CM_HRPWM1->EEFLTCR1, 5U);
    Filter_Mode(CM_HRPWM1->EEFLTCR2, 10U);
}

// Events 9 (active high) and 8 (active low) from comparator 2 cut phase B's pulse.
static void Hrpwm_PhaseBEvents(void)
{
    Event_Source(8U, HRPWM_EVT_SRC2_CMP2);
    Event_Source(9U, HRPWM_EVT_SRC2_CMP2);
    Event_Level(8U);
    Event_Level(9U);
    Event_ActiveLow(8U);
    // Counterpart of event 5 for phase B: event 9 pulls channel A of unit 2 low, while event 8 has
    // no output action here.
    SetAction(CM_HRPWM2->PCNAR2, HRPWM_PCNR_EXEV_POS(9U), HRPWM_PWM_EXT_EVT_LOW);
    CM_HRPWM2->GCONR1 |= HRPWM_EVT_FILTER_REPLACE_MD2_VALLEY;
    CM_HRPWM2->GCONR1 =
        (CM_HRPWM2->GCONR1 & ~HRPWM_GCONR1_SWAPMD) | HRPWM_GCONR1_SWAPEN | HRPWM_PWM_CH_SWAP_MD_NOT_IMMED;
    // Unit 1 sets HRPWM_GCONR1_CMSCBUEN as well and adds clear sources; unit 2 gets neither, so
    // the two event set-ups are not interchangeable.
    CM_HRPWM2->GCONR1 |= HRPWM_GCONR1_CMSCAUEN;
    Filter_Span(CM_HRPWM2);
    CM_HRPWM2->EEFLTCR1 |= HRPWM_EVT_FILTER_INIT_POLARITY_HIGH;
    Filter_Mode(CM_HRPWM2->EEFLTCR2, 9U);
    // The blanking mode meant for event 8 lands in the event-3 field of EEFLTCR1, where event 8's
    // field sits in EEFLTCR2; event 3 has no source and no action, so event 8 stays unfiltered.
    Filter_Mode(CM_HRPWM2->EEFLTCR1, 3U);
}

static void Hrpwm_BrakeLink(void)
{
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        CM_HRPWM_TypeDef *HRPWMx = HrpwmUnit(u32Unit);
        const HRPWM_BRAKE_LINK *pLink = &HRPWM_BRAKE_LINKS[u32Unit];
        if (pLink->level != HRPWM_EMB_PIN_NORMAL) {
            // Group and release point are written before the braked level, so the brake action
            // becomes effective only with its source already selected. SetField keeps the output
            // actions that share these registers.
            SetField(HRPWMx->PCNAR1, 0x7U, HRPWM_PCNAR1_EMBSA_POS, pLink->channel);
            SetField(HRPWMx->PCNAR1, 0x3U, HRPWM_PCNAR1_EMBRA_POS, pLink->release);
            SetField(HRPWMx->PCNBR1, 0x7U, HRPWM_PCNAR1_EMBSA_POS, pLink->channel);
            SetField(HRPWMx->PCNBR1, 0x3U, HRPWM_PCNAR1_EMBRA_POS, pLink->release);
        }
        // Written for every unit, so units without a brake link get the normal level explicitly.
        SetField(HRPWMx->PCNAR1, 0x3U, HRPWM_PCNAR1_EMBCA_POS, pLink->level);
        SetField(HRPWMx->PCNBR1, 0x3U, HRPWM_PCNAR1_EMBCA_POS, pLink->level);
    }
}

static void Hrpwm_Outputs(void)
{
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        // Outputs are switched off before the pins change over, so no pin shows a level from a
        // half-finished set-up; the second loop enables them once routing and drive strength are
        // done.
        HrpwmUnit(u32Unit)->PCNAR1 &= ~HRPWM_PCNAR1_OUTENA;
        HrpwmUnit(u32Unit)->PCNBR1 &= ~HRPWM_PCNBR1_OUTENB;
    }
    CM_HRPWM_COMMON->SSTARUNR2 = HRPWM_SSTARUNR2_USED;
    GPIO_LLC_HB_outputs_Config();
    for (u32 u32Unit = 0U; u32Unit < HRPWM_UNIT_COUNT; u32Unit++) {
        HrpwmUnit(u32Unit)->PCNAR1 |= HRPWM_PCNAR1_OUTENA;
        HrpwmUnit(u32Unit)->PCNBR1 |= HRPWM_PCNBR1_OUTENB;
    }
}

// Blocks during calibration and does not return if that fails. The event steps must follow the
// output actions, which would reset them to hold, and Hrpwm_Outputs must stay last, because it is
// the step that connects the outputs to the pins.
void HRTIM_Config(void)
{
    Hrpwm_ClockAndReset();
    Hrpwm_CalibrateOrHalt();
    Hrpwm_EnableAndInit();
    Hrpwm_OutputActions();
    Hrpwm_StartCompares();
    Hrpwm_DeadTimes();
    Hrpwm_Buffers();
    Hrpwm_PhaseLink();
    Hrpwm_PhaseAEvents();
    Hrpwm_PhaseBEvents();
    Hrpwm_BrakeLink();
    Hrpwm_Outputs();
}
