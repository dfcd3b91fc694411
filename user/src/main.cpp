// Program entry: peripheral start-up in its fixed order, then the millisecond supervisory loop.
#include "adc.h"
#include "bsp_clock.h"
#include "cmp.h"
#include "control.h"
#include "dac.h"
#include "emb.h"
#include "gpio.h"
#include "hrtimer.h"
#include "ll_common.h"
#include "ll_peric.h"
#include "pwc.h"
#include "pwm_timing.h"
#include "supervision.h"
#include "tmr0.h"
#include "variable.h"
#include "varnix_core.h"

// Flash controller, clock gates, GPIO, clock and power-mode registers, SRAM controller (0xC7).
#define MAIN_PERIPH_WE \
    (LL_PERIPH_EFM | LL_PERIPH_FCG | LL_PERIPH_GPIO | LL_PERIPH_PWC_CLK_RMU | LL_PERIPH_SRAM)
// Flash controller, clock gates, SRAM controller (0x83).
#define MAIN_PERIPH_WP (LL_PERIPH_EFM | LL_PERIPH_FCG | LL_PERIPH_SRAM)
#define MAIN_HRPWM_UNITS_3_TO_6                                                       \
    (HRPWM_COMMON_SSTAR_SSTA3 | HRPWM_COMMON_SSTAR_SSTA4 | HRPWM_COMMON_SSTAR_SSTA5 | \
     HRPWM_COMMON_SSTAR_SSTA6)
#define MAIN_HRPWM_UNITS_1_2 (HRPWM_COMMON_SSTAR_SSTA1 | HRPWM_COMMON_SSTAR_SSTA2)
#define MAIN_SYNC_START (PERIC_TMR_SYNENR_HRPWMU1 | PERIC_TMR_SYNENR_HRPWMU2 | PERIC_TMR_SYNENR_TMR0U2A)

static void Main_Peripherals(void)
{
    BSP_CLK_Init();
    Tmr0_Init();
    Gpio_Init();
    Pwc_Init();
    Dac_Init();
    Cmp_Init();
    Emb_Init();
    HRTIM_Config();
}

// Units 3 to 6 by software start; units 1 and 2 stopped, updated, given their start counts and
// started in one instant with the sampling timer.
static void Main_StartPwm(void)
{
    HRPWM_SWSyncStart(MAIN_HRPWM_UNITS_3_TO_6);
    CM_HRPWM_COMMON->SSTPR = MAIN_HRPWM_UNITS_1_2;
    CM_HRPWM_COMMON->SUPDR = MAIN_HRPWM_UNITS_1_2;
    CM_HRPWM1->UPDAR = 0U;
    CM_HRPWM2->UPDAR = PWM_PHASE_SHIFT;
    LL_TMR_SWSyncStart(MAIN_SYNC_START);
}

static void Main_StartUp(void)
{
    LL_PERIPH_WE(MAIN_PERIPH_WE);
    Main_Peripherals();
    Emb_Soft_Brake(CM_EMB3);
    Emb_Soft_Brake(CM_EMB2);
    Emb_Soft_Brake(CM_EMB0);
    BandtrapInit();
    Adc_Init();
    UI_LACK_FAULT();
    Main_StartPwm();
    LL_PERIPH_WP(MAIN_PERIPH_WP);
}

static void Main_WaitMillisecond(void)
{
    while ((CM_TMR0_1->STFLR & TMR0_STFLR_CMFA) == 0U) {}
    CM_TMR0_1->STFLR &= ~TMR0_STFLR_CMFA;
    // Each pass reads the shared variables afresh and has written its own before the next wait: the
    // image is optimised as one program, in which nothing but this barrier tells the compiler that
    // the sampling interrupt reads and writes them between two passes.
    __DSB();
}

int main(void)
{
    Main_StartUp();
    for (;;) {
        Main_WaitMillisecond();
        Supervisory_Pass();
    }
}
