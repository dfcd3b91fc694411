/*
 * Connects interrupt sources to the sixteen shared slots and drives the core's interrupt
 * controller. Sign-in stores a callback in a table indexed by slot; the slot's vector entry later
 * looks it up and calls it. Signing in does not enable the interrupt, so callers also need
 * NVIC_EnableIRQ.
 */
#include "ll_interrupts.h"

// Starts out all null, so a slot that nobody signed in does nothing when entered.
VARNIX_STATE static func_ptr_t m_apfnIrqHandler[INTC_SHARED_IRQ_COUNT] = {};

int32_t INTC_IrqSignIn(const stc_irq_signin_config_t *pstcIrqSignConfig)
{
    // The enum also holds negative core exceptions and the fixed timer vector, none of which may
    // index the sixteen-entry table.
    if ((pstcIrqSignConfig == nullptr) || (pstcIrqSignConfig->enIRQn < INT000_IRQn) ||
        (pstcIrqSignConfig->enIRQn > INT015_IRQn)) {
        return LL_ERR_INVD_PARAM;
    }
    const uint32_t u32Slot = (uint32_t)pstcIrqSignConfig->enIRQn;
    CM_INTC->SEL[u32Slot] = (uint32_t)pstcIrqSignConfig->enIntSrc & INTC_SEL_INTSEL;
    // Replaces an earlier callback of the slot; a null one silences it.
    m_apfnIrqHandler[u32Slot] = pstcIrqSignConfig->pfnCallback;
    return LL_OK;
}

static void SharedSlot(uint32_t u32Slot)
{
    if (m_apfnIrqHandler[u32Slot] != nullptr) {
        m_apfnIrqHandler[u32Slot]();
    }
}

void IRQ000_Handler(void)
{
    SharedSlot(0U);
}
void IRQ001_Handler(void)
{
    SharedSlot(1U);
}
void IRQ002_Handler(void)
{
    SharedSlot(2U);
}
void IRQ003_Handler(void)
{
    SharedSlot(3U);
}
void IRQ004_Handler(void)
{
    SharedSlot(4U);
}
void IRQ005_Handler(void)
{
    SharedSlot(5U);
}
void IRQ006_Handler(void)
{
    SharedSlot(6U);
}
void IRQ007_Handler(void)
{
    SharedSlot(7U);
}
void IRQ008_Handler(void)
{
    SharedSlot(8U);
}
void IRQ009_Handler(void)
{
    SharedSlot(9U);
}
void IRQ010_Handler(void)
{
    SharedSlot(10U);
}
void IRQ011_Handler(void)
{
    SharedSlot(11U);
}
void IRQ012_Handler(void)
{
    SharedSlot(12U);
}
void IRQ013_Handler(void)
{
    SharedSlot(13U);
}
void IRQ014_Handler(void)
{
    SharedSlot(14U);
}
void IRQ015_Handler(void)
{
    SharedSlot(15U);
}

static uint32_t IrqWord(IRQn_Type IRQn)
{
    return ((uint32_t)IRQn) >> 5U;
}

static uint32_t IrqBit(IRQn_Type IRQn)
{
    // Interrupt 37 gives word 1 and bit 5, or 0x20.
    return 1U << (((uint32_t)IRQn) & 0x1FU);
}

void NVIC_EnableIRQ(IRQn_Type IRQn)
{
    if (IRQn >= 0) {
        // Zeros written here have no effect, so no read of the register is needed.
        CM_NVIC->ISER[IrqWord(IRQn)] = IrqBit(IRQn);
    }
}

void NVIC_ClearPendingIRQ(IRQn_Type IRQn)
{
    if (IRQn >= 0) {
        CM_NVIC->ICPR[IrqWord(IRQn)] = IrqBit(IRQn);
    }
}

void NVIC_SetPriority(IRQn_Type IRQn, uint32_t u32Priority)
{
    // The controller keeps the priority in the upper bits: with four bits, priority 2 becomes
    // 0x20.
    const uint8_t u8Prio = (uint8_t)((u32Priority << (8U - NVIC_PRIO_BITS)) & 0xFFU);
    if (IRQn >= 0) {
        CM_NVIC->IP[(uint32_t)IRQn] = u8Prio;
    } else {
        // System handlers count from exception 4: SysTick (-1) masks to 15 and lands at index 11.
        CM_SCB->SHPR[(((uint32_t)IRQn) & 0xFU) - 4U] = u8Prio;
    }
}
