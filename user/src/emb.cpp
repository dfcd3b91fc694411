// Brake sources of each group: CMP3, system faults, the low-voltage detector, port input 3 (active
// high, releases by itself) and port input 4 (active low, released by software, latched on its
// third occurrence).
#include "emb.h"

#include "ll_emb.h"
#include "ll_fcg.h"
#include "ll_gpio.h"
#include "ll_interrupts.h"
#include "supervision.h"
#include "variable.h"

// Gives brake groups 0, 2 and 3 one shared source mask and matching release rules, then lets group
// 0 alone raise an interrupt. Its handler spreads a comparator or port 4 event to all three groups
// by software brake, records it in shared flags such as Vbus_over_cmp_flag, which Fault_Reaction
// reads, and finally clears the hardware flag, which is what lets those two sources release.
#define EMB_CTL1_SOURCES \
    (EMB_CMP3_ENABLE | EMB_CTL1_SYSEN | EMB_LVD_ENABLE | EMB_PORT3_DETECT_LVL_HIGH | EMB_PORT4_DETECT_LVL_LOW)
#define EMB_PORT4_LATCH_COUNT (3U)

static void Emb_Sources(CM_EMB_TypeDef *EMBx)
{
    // The clock comes first because register writes to an unclocked peripheral are lost.
    FCG_Fcg2PeriphClockCmd(PWC_FCG2_EMB, ENABLE);
    EMBx->CTL1 = EMB_CTL1_SOURCES;
}

// Port 3 and system faults release when inactive; the comparator and port 4 once their flag is
// cleared (groups 0 and 2 set them in this order).
static void Emb_ReleaseConditions(CM_EMB_TypeDef *EMBx)
{
    EMB_SetReleasePwmCond(EMBx, EMB_EVT_PORT3, EMB_RELEASE_PWM_COND_STAT_ZERO);
    EMB_SetReleasePwmCond(EMBx, EMB_EVT_SYS, EMB_RELEASE_PWM_COND_STAT_ZERO);
    EMB_SetReleasePwmCond(EMBx, EMB_EVT_CMP, EMB_RELEASE_PWM_COND_FLAG_ZERO);
    EMB_SetReleasePwmCond(EMBx, EMB_EVT_PORT4, EMB_RELEASE_PWM_COND_FLAG_ZERO);
}

static void Emb0_IrqSignIn(void)
{
    stc_irq_signin_config_t stcIrqSignConfig;

    stcIrqSignConfig.enIntSrc = INT_SRC_EMB_GR0;
    stcIrqSignConfig.enIRQn = INT000_IRQn;
    stcIrqSignConfig.pfnCallback = &EMB_GR0_IrqHandler;
    (void)INTC_IrqSignIn(&stcIrqSignConfig);
    NVIC_SetPriority(INT000_IRQn, DDL_IRQ_PRIO_15);
    // A request left pending from before the set-up is dropped, so enabling the line cannot enter
    // the handler at once.
    NVIC_ClearPendingIRQ(INT000_IRQn);
    NVIC_EnableIRQ(INT000_IRQn);
}

void Emb0_Init(void)
{
    Emb_Sources(CM_EMB0);
    GPIO_SetFunc(GPIO_PORT_A, GPIO_PIN_00 | GPIO_PIN_01, GPIO_FUNC_5);
    // The group raises requests from here on, but the handler cannot run until Emb0_IrqSignIn
    // enables the line, after the release conditions are set.
    EMB_IntCmd(CM_EMB0, EMB_INT_CMP | EMB_INT_PORT4, ENABLE);
    Emb_ReleaseConditions(CM_EMB0);
    Emb0_IrqSignIn();
}

void Emb2_Init(void)
{
    Emb_Sources(CM_EMB2);
    Emb_ReleaseConditions(CM_EMB2);
}

void Emb3_Init(void)
{
    Emb_Sources(CM_EMB3);
    EMB_SetReleasePwmCond(CM_EMB3, EMB_EVT_PORT3, EMB_RELEASE_PWM_COND_STAT_ZERO);
    EMB_SetReleasePwmCond(CM_EMB3, EMB_EVT_CMP, EMB_RELEASE_PWM_COND_FLAG_ZERO);
    EMB_SetReleasePwmCond(CM_EMB3, EMB_EVT_SYS, EMB_RELEASE_PWM_COND_STAT_ZERO);
    EMB_SetReleasePwmCond(CM_EMB3, EMB_EVT_PORT4, EMB_RELEASE_PWM_COND_FLAG_ZERO);
}

void Emb_Init(void)
{
    Emb0_Init();
    Emb2_Init();
    Emb3_Init();
}

static void Emb_ClearAllGroups(uint32_t u32Flag)
{
    EMB_ClearStatus(CM_EMB0, u32Flag);
    EMB_ClearStatus(CM_EMB2, u32Flag);
    EMB_ClearStatus(CM_EMB3, u32Flag);
}

void EMB_GR0_IrqHandler(void)
{
    if (EMB_GetStatus(CM_EMB0, EMB_FLAG_CMP | EMB_FLAG_PORT4) != SET) {
        return;
    }
    Emb_Soft_Brake(CM_EMB2);
    Emb_Soft_Brake(CM_EMB0);
    Emb_Soft_Brake(CM_EMB3);

    if (EMB_GetStatus(CM_EMB0, EMB_FLAG_CMP) == SET) {
        Vbus_over_cmp_flag = 1U;
        Emb_ClearAllGroups(EMB_FLAG_CMP);
    }
    // Port 4 is tested separately from the comparator, so one entry handles both when they
    // coincide.
    if (EMB_GetStatus(CM_EMB0, EMB_FLAG_PORT4) != SET) {
        return;
    }
    // Events one and two only count; the third gives 3 >= 3 and latches. A fourth makes 4, which
    // is set back to 3, so the counter cannot wrap.
    Hrpwm_cnt++;
    if (Hrpwm_cnt >= EMB_PORT4_LATCH_COUNT) {
        Hrpwm_cnt = EMB_PORT4_LATCH_COUNT;
        Ibus_over_port_flag = 1U;
    }
    Emb_ClearAllGroups(EMB_FLAG_PORT4);
}
