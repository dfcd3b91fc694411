// GPIO: pin configuration, levels through the set/reset registers, functions, write protection.
#pragma once

#include "ll_common.h"

// Ports (our own numbering)
#define GPIO_PORT_A (0U)
// The numbers are row indices into the register tables of ll_gpio.cpp, so they must stay
// consecutive and in the order of the tables.
#define GPIO_PORT_B (1U)
#define GPIO_PORT_C (2U)
#define GPIO_PORT_D (3U)
#define GPIO_PORT_E (4U)
#define GPIO_PORT_F (5U)

// Record values: each is the pin-control bit pattern it stands for (0 = the StructInit default).
#define PIN_STAT_RST (0U)
// Not a pin-control bit: GPIO_Init compares with it to choose between the set and the reset
// register.
#define PIN_STAT_SET (1U)
#define PIN_DIR_IN (0U)
#define PIN_DIR_OUT (GPIO_PCR_POUTE)
#define PIN_OUT_TYPE_CMOS (0U)
#define PIN_OUT_TYPE_NMOS (GPIO_PCR_NOD)
#define PIN_LOW_DRV (0U)
// Drive strength is a number in a field, not a flag per level, so MID and HIGH must not be
// combined.
#define PIN_MID_DRV (1U << GPIO_PCR_DRV_POS)
#define PIN_HIGH_DRV (2U << GPIO_PCR_DRV_POS)
#define PIN_LATCH_OFF (0U)
#define PIN_LATCH_ON (GPIO_PCR_LTE)
#define PIN_PU_OFF (0U)
#define PIN_PU_ON (GPIO_PCR_PUU)
#define PIN_PD_OFF (0U)
#define PIN_PD_ON (GPIO_PCR_PUD)
#define PIN_INVT_OFF (0U)
#define PIN_INVT_ON (GPIO_PCR_INVE)
#define PIN_EXTINT_OFF (0U)
#define PIN_EXTINT_ON (GPIO_PCR_INTE)
#define PIN_IN_TYPE_SMT (0U)
#define PIN_IN_TYPE_CMOS (GPIO_PCR_CINSEL)
#define PIN_ATTR_DIGITAL (0U)
// The same bit that GPIO_AnalogCmd sets and clears later.
#define PIN_ATTR_ANALOG (GPIO_PCR_DDIS)

#define GPIO_FUNC_0 (0U)
#define GPIO_FUNC_1 (1U)
#define GPIO_FUNC_2 (2U)
#define GPIO_FUNC_3 (3U)
#define GPIO_FUNC_4 (4U)
#define GPIO_FUNC_5 (5U)
#define GPIO_FUNC_6 (6U)
#define GPIO_FUNC_7 (7U)

// Already shifted to the field's position, so GPIO_SetReadWaitCycle takes these values and not a
// bare 0 to 3.
#define GPIO_RD_WAIT0 (0U << GPIO_PCCR_RDWT_POS)
#define GPIO_RD_WAIT1 (1U << GPIO_PCCR_RDWT_POS)
#define GPIO_RD_WAIT2 (2U << GPIO_PCCR_RDWT_POS)
#define GPIO_RD_WAIT3 (3U << GPIO_PCCR_RDWT_POS)

// Both share the upper byte 0xA5; the lowest bit is 1 to unlock and 0 to lock.
#define GPIO_REG_UNLOCK_KEY (0xA501U)
#define GPIO_REG_LOCK_KEY (0xA500U)

// HRPWM pin-function register: one bit per channel, external-trigger selections above.
#define GPIO_HRPWM1_PWMA (1U << 0U)
// The bit is 2 * (unit - 1), plus 1 for channel B: HRPWM4_PWMB is 2 * 3 + 1 = 7.
#define GPIO_HRPWM1_PWMB (1U << 1U)
#define GPIO_HRPWM2_PWMA (1U << 2U)
#define GPIO_HRPWM2_PWMB (1U << 3U)
#define GPIO_HRPWM3_PWMA (1U << 4U)
#define GPIO_HRPWM3_PWMB (1U << 5U)
#define GPIO_HRPWM4_PWMA (1U << 6U)
#define GPIO_HRPWM4_PWMB (1U << 7U)
#define GPIO_HRPWM5_PWMA (1U << 8U)
#define GPIO_HRPWM5_PWMB (1U << 9U)
#define GPIO_HRPWM6_PWMA (1U << 10U)
#define GPIO_HRPWM6_PWMB (1U << 11U)
// External trigger n sits at bit 16 + n, so HREX11 is bit 27.
#define GPIO_HRPWM_HREX0 (1U << 16U)
#define GPIO_HRPWM_HREX11 (1U << 27U)

// Fill it through GPIO_StructInit first, then change single fields; an unset field would otherwise
// put stray bits into the pin control.
typedef struct {
    uint16_t u16PinState;
    uint16_t u16PinDir;
    uint16_t u16PinOutputType;
    uint16_t u16PinDrv;
    uint16_t u16Latch;
    uint16_t u16PullUp;
    uint16_t u16PullDown;
    uint16_t u16Invert;
    uint16_t u16ExtInt;
    uint16_t u16PinInputType;
    uint16_t u16PinAttr;
    uint16_t u16NoiseFilter;
} stc_gpio_init_t;

void GPIO_REG_Unlock(void);
void GPIO_REG_Lock(void);
int32_t GPIO_StructInit(stc_gpio_init_t *pstcGpioInit);
// Sets the level (through the set/reset register), then the pin control of every selected pin.
int32_t GPIO_Init(uint8_t u8Port, uint16_t u16Pin, const stc_gpio_init_t *pstcGpioInit);
// Unlike GPIO_Init, the functions from here on do not check the port, which must be one of the
// GPIO_PORT_ values.
void GPIO_SetPins(uint8_t u8Port, uint16_t u16Pin);
void GPIO_ResetPins(uint8_t u8Port, uint16_t u16Pin);
void GPIO_AnalogCmd(uint8_t u8Port, uint16_t u16Pin, en_functional_state_t enNewState);
void GPIO_SetFunc(uint8_t u8Port, uint16_t u16Pin, uint16_t u16Func);
void GPIO_SetReadWaitCycle(uint16_t u16ReadWait);
