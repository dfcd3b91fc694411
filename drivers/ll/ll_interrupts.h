// Interrupt routing: the shared interrupt slots 0..15 with their registered handlers, and the core's
// interrupt controller (enable, pending, priority).
#pragma once

#include "ll_common.h"

typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    INT000_IRQn = 0,
    INT001_IRQn = 1,
    INT002_IRQn = 2,
    INT003_IRQn = 3,
    INT004_IRQn = 4,
    INT005_IRQn = 5,
    INT006_IRQn = 6,
    INT007_IRQn = 7,
    INT008_IRQn = 8,
    INT009_IRQn = 9,
    INT010_IRQn = 10,
    INT011_IRQn = 11,
    INT012_IRQn = 12,
    INT013_IRQn = 13,
    INT014_IRQn = 14,
    INT015_IRQn = 15,
    TMR0_2_IRQn = TMR0_2_IRQ_NUMBER,  // fixed vector of the sampling timer
} IRQn_Type;

#define INTC_SHARED_IRQ_COUNT (16U)
#define VECTOR_IRQ_COUNT (96U)  // interrupt numbers of the vector table (our own choice)

// Interrupt sources that can be routed to a shared slot (the register map's numbers)
typedef enum {
    INT_SRC_EMB_GR0 = INTC_SEL_SRC_EMB_GR0,
    INT_SRC_EMB_GR1 = INTC_SEL_SRC_EMB_GR1,
    INT_SRC_EMB_GR2 = INTC_SEL_SRC_EMB_GR2,
    INT_SRC_EMB_GR3 = INTC_SEL_SRC_EMB_GR3,
} en_int_src_t;

typedef void (*func_ptr_t)(void);

typedef struct {
    en_int_src_t enIntSrc;
    IRQn_Type enIRQn;
    func_ptr_t pfnCallback;
} stc_irq_signin_config_t;

#define DDL_IRQ_PRIO_00 (0U)
#define DDL_IRQ_PRIO_01 (1U)
#define DDL_IRQ_PRIO_02 (2U)
#define DDL_IRQ_PRIO_03 (3U)
#define DDL_IRQ_PRIO_04 (4U)
#define DDL_IRQ_PRIO_05 (5U)
#define DDL_IRQ_PRIO_06 (6U)
#define DDL_IRQ_PRIO_07 (7U)
#define DDL_IRQ_PRIO_08 (8U)
#define DDL_IRQ_PRIO_09 (9U)
#define DDL_IRQ_PRIO_10 (10U)
#define DDL_IRQ_PRIO_11 (11U)
#define DDL_IRQ_PRIO_12 (12U)
#define DDL_IRQ_PRIO_13 (13U)
#define DDL_IRQ_PRIO_14 (14U)
#define DDL_IRQ_PRIO_15 (15U)

// Routes the source to the shared slot and registers the slot's handler (slots 0..15 only).
int32_t INTC_IrqSignIn(const stc_irq_signin_config_t *pstcIrqSignConfig);

// Entries of the shared slots: each calls the handler registered for it, if any.
void IRQ000_Handler(void);
void IRQ001_Handler(void);
void IRQ002_Handler(void);
void IRQ003_Handler(void);
void IRQ004_Handler(void);
void IRQ005_Handler(void);
void IRQ006_Handler(void);
void IRQ007_Handler(void);
void IRQ008_Handler(void);
void IRQ009_Handler(void);
void IRQ010_Handler(void);
void IRQ011_Handler(void);
void IRQ012_Handler(void);
void IRQ013_Handler(void);
void IRQ014_Handler(void);
void IRQ015_Handler(void);

// Core interrupt controller
void NVIC_EnableIRQ(IRQn_Type IRQn);
void NVIC_ClearPendingIRQ(IRQn_Type IRQn);
void NVIC_SetPriority(IRQn_Type IRQn, uint32_t u32Priority);
