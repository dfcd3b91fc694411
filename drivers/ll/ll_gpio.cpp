/*
 * Configures pins and sets their levels by port number and pin mask. The registers are separate
 * members of the GPIO block, so tables of member pointers turn a port and a pin position into the
 * right one. Functions that take a mask and work per pin walk its 16 bits and skip the clear ones;
 * levels go out for the whole mask in one write.
 */
#include "ll_gpio.h"

using GpioReg16 = VARNIX_REG16 CM_GPIO_TypeDef::*;

#define GPIO_PORT_COUNT (6U)
#define GPIO_PIN_COUNT (16U)

// Pastes field, port letter and pin number together: PCR with A gives the members PCRA0 to PCRA15,
// in pin order, so the column index equals the pin's bit position.
#define GPIO_PIN_ROW(field, p)                                                                              \
    {                                                                                                       \
        &CM_GPIO_TypeDef::field##p##0, &CM_GPIO_TypeDef::field##p##1, &CM_GPIO_TypeDef::field##p##2,        \
            &CM_GPIO_TypeDef::field##p##3, &CM_GPIO_TypeDef::field##p##4, &CM_GPIO_TypeDef::field##p##5,    \
            &CM_GPIO_TypeDef::field##p##6, &CM_GPIO_TypeDef::field##p##7, &CM_GPIO_TypeDef::field##p##8,    \
            &CM_GPIO_TypeDef::field##p##9, &CM_GPIO_TypeDef::field##p##10, &CM_GPIO_TypeDef::field##p##11,  \
            &CM_GPIO_TypeDef::field##p##12, &CM_GPIO_TypeDef::field##p##13, &CM_GPIO_TypeDef::field##p##14, \
            &CM_GPIO_TypeDef::field##p##15                                                                  \
    }
#define GPIO_PIN_TABLE(field)                                                                           \
    {                                                                                                   \
        GPIO_PIN_ROW(field, A), GPIO_PIN_ROW(field, B), GPIO_PIN_ROW(field, C), GPIO_PIN_ROW(field, D), \
            GPIO_PIN_ROW(field, E), GPIO_PIN_ROW(field, F)                                              \
    }

// Indexed by port, then by pin: [2][4] is PCRC4. The rows must keep the order of the GPIO_PORT_
// numbers.
static const GpioReg16 m_apPcr[GPIO_PORT_COUNT][GPIO_PIN_COUNT] = GPIO_PIN_TABLE(PCR);
static const GpioReg16 m_apPfsr[GPIO_PORT_COUNT][GPIO_PIN_COUNT] = GPIO_PIN_TABLE(PFSR);
static const GpioReg16 m_apPosr[GPIO_PORT_COUNT] = {&CM_GPIO_TypeDef::POSRA, &CM_GPIO_TypeDef::POSRB,
                                                    &CM_GPIO_TypeDef::POSRC, &CM_GPIO_TypeDef::POSRD,
                                                    &CM_GPIO_TypeDef::POSRE, &CM_GPIO_TypeDef::POSRF};
static const GpioReg16 m_apPorr[GPIO_PORT_COUNT] = {&CM_GPIO_TypeDef::PORRA, &CM_GPIO_TypeDef::PORRB,
                                                    &CM_GPIO_TypeDef::PORRC, &CM_GPIO_TypeDef::PORRD,
                                                    &CM_GPIO_TypeDef::PORRE, &CM_GPIO_TypeDef::PORRF};

void GPIO_REG_Unlock(void)
{
    CM_GPIO->PWPR = GPIO_REG_UNLOCK_KEY;
}

void GPIO_REG_Lock(void)
{
    CM_GPIO->PWPR = GPIO_REG_LOCK_KEY;
}

int32_t GPIO_StructInit(stc_gpio_init_t *pstcGpioInit)
{
    if (pstcGpioInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    *pstcGpioInit = stc_gpio_init_t{};
    return LL_OK;
}

// An empty pin mask writes nothing and still returns LL_OK. A null record or a port above 5 is
// refused before any register is touched.
int32_t GPIO_Init(uint8_t u8Port, uint16_t u16Pin, const stc_gpio_init_t *pstcGpioInit)
{
    if ((pstcGpioInit == nullptr) || (u8Port >= GPIO_PORT_COUNT)) {
        return LL_ERR_INVD_PARAM;
    }
    // The values are combined without masks, so a bit outside a setting's own field would change a
    // neighbouring one.
    const uint16_t u16Pcr =
        (uint16_t)(pstcGpioInit->u16PinDir | pstcGpioInit->u16PinOutputType | pstcGpioInit->u16PinDrv |
                   pstcGpioInit->u16Latch | pstcGpioInit->u16PullUp | pstcGpioInit->u16PullDown |
                   pstcGpioInit->u16Invert | pstcGpioInit->u16ExtInt | pstcGpioInit->u16PinInputType |
                   pstcGpioInit->u16PinAttr);
    for (uint32_t u32Pos = 0U; u32Pos < GPIO_PIN_COUNT; u32Pos++) {
        const uint16_t u16One = (uint16_t)(1U << u32Pos);
        if ((u16Pin & u16One) == 0U) {
            continue;
        }
        // The level is set before the pin control, so a pin that becomes an output here starts at
        // the wanted level instead of briefly driving the old one.
        if (pstcGpioInit->u16PinState == PIN_STAT_SET) {
            GPIO_SetPins(u8Port, u16One);
        } else {
            GPIO_ResetPins(u8Port, u16One);
        }
        CM_GPIO->*m_apPcr[u8Port][u32Pos] = u16Pcr;
    }
    return LL_OK;
}

// Needs no read first, because bits written as 0 leave their pins alone: mask 0x0020 raises pin 5
// only. The port is used as an index unchecked and must be below 6.
void GPIO_SetPins(uint8_t u8Port, uint16_t u16Pin)
{
    CM_GPIO->*m_apPosr[u8Port] = u16Pin;
}

void GPIO_ResetPins(uint8_t u8Port, uint16_t u16Pin)
{
    CM_GPIO->*m_apPorr[u8Port] = u16Pin;
}

void GPIO_AnalogCmd(uint8_t u8Port, uint16_t u16Pin, en_functional_state_t enNewState)
{
    for (uint32_t u32Pos = 0U; u32Pos < GPIO_PIN_COUNT; u32Pos++) {
        if ((u16Pin & (1U << u32Pos)) == 0U) {
            continue;
        }
        // Changes the one bit and keeps the rest of the pin control, unlike GPIO_Init, which
        // replaces the whole register.
        auto &pcr = CM_GPIO->*m_apPcr[u8Port][u32Pos];
        if (enNewState == ENABLE) {
            pcr = (uint16_t)(pcr | GPIO_PCR_DDIS);
        } else {
            pcr = (uint16_t)(pcr & ~GPIO_PCR_DDIS);
        }
    }
}

void GPIO_SetFunc(uint8_t u8Port, uint16_t u16Pin, uint16_t u16Func)
{
    for (uint32_t u32Pos = 0U; u32Pos < GPIO_PIN_COUNT; u32Pos++) {
        if ((u16Pin & (1U << u32Pos)) == 0U) {
            continue;
        }
        auto &pfsr = CM_GPIO->*m_apPfsr[u8Port][u32Pos];
        // Function numbers are cut to the field, and the other bits of the register stay. Mask
        // 0x0006 gives pins 1 and 2 the same function.
        pfsr = (uint16_t)((pfsr & ~GPIO_PFSR_FSEL) | (u16Func & GPIO_PFSR_FSEL));
    }
}

void GPIO_SetReadWaitCycle(uint16_t u16ReadWait)
{
    CM_GPIO->PCCR = (uint16_t)((CM_GPIO->PCCR & ~GPIO_PCCR_RDWT) | (u16ReadWait & GPIO_PCCR_RDWT));
}
