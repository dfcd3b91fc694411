// Register map of the HC32F334 as the Varnix firmware uses it.
//
// Each peripheral's register block is declared once. The register type and the way an instance is
// reached come from varnix_reg.h, which the build picks (target: volatile integers at the chip's
// addresses; host: register cells that the chip model observes).
//
// OUR OWN CHOICE: block layouts, base addresses and every bit position that the firmware's own text
// does not fix are this project's choice. Values the firmware gives (register values, masks, codes,
// event numbers) are used exactly and marked "fixed" where they are defined.
#pragma once

#include <cstdint>

#include "varnix_reg.h"

// ---------------------------------------------------------------------------------------------------
// ADC (units 1 to 3)
// ---------------------------------------------------------------------------------------------------
struct CM_ADC_TypeDef {
    VARNIX_REG8 STR;   // conversion start
    VARNIX_REG8 RSVD0[3];
    VARNIX_REG16 CR0;  // resolution, alignment, scan mode
    VARNIX_REG16 CR1;  // restart selection
    VARNIX_REG16 TRGSR;  // trigger selection/enable
    VARNIX_REG16 RSVD1;
    VARNIX_REG32 CHSELRA;  // sequence A channel selection
    VARNIX_REG32 CHSELRB;  // sequence B channel selection
    VARNIX_REG8 SSTR0, SSTR1, SSTR2, SSTR3, SSTR4, SSTR5, SSTR6, SSTR7, SSTR8, SSTR9, SSTR10, SSTR11;
    VARNIX_REG16 CHMUXR0, CHMUXR1, CHMUXR2, CHMUXR3;  // 4-bit input selection per channel
    VARNIX_REG8 ICR;   // interrupt control
    VARNIX_REG8 ISR;   // status
    VARNIX_REG8 ISCLRR;
    VARNIX_REG8 RSVD2;
    VARNIX_REG16 DR0, DR1, DR2, DR3, DR4, DR5, DR6, DR7, DR8, DR9, DR10, DR11;  // data, right aligned
};

// ---------------------------------------------------------------------------------------------------
// Timer0 (units 1 and 2)
// ---------------------------------------------------------------------------------------------------
struct CM_TMR0_TypeDef {
    VARNIX_REG32 CNTAR;  // counter A
    VARNIX_REG32 CNTBR;
    VARNIX_REG32 CMPAR;  // compare A
    VARNIX_REG32 CMPBR;
    VARNIX_REG32 BCONR;  // control
    VARNIX_REG32 STFLR;  // status flags (compare-match flags cleared by writing 0)
};
#define TMR0_STFLR_CMFA (0x00000001UL)
#define TMR0_STFLR_CMFB (0x00010000UL)

// ---------------------------------------------------------------------------------------------------
// GPIO
// ---------------------------------------------------------------------------------------------------
#define VARNIX_GPIO_PORT_REGS(p)                                                                   \
    VARNIX_REG16 PIDR##p; /* input data */                                                         \
    VARNIX_REG16 PODR##p; /* output data */                                                        \
    VARNIX_REG16 POER##p; /* output enable */                                                      \
    VARNIX_REG16 POSR##p; /* write 1 to set */                                                     \
    VARNIX_REG16 PORR##p; /* write 1 to reset */                                                   \
    VARNIX_REG16 POTR##p; /* write 1 to toggle */
#define VARNIX_GPIO_PIN_REGS(p, n)                                                                 \
    VARNIX_REG16 PCR##p##n;  /* pin control */                                                     \
    VARNIX_REG16 PFSR##p##n; /* pin function select */
#define VARNIX_GPIO_PORT_PINS(p)                                                                   \
    VARNIX_GPIO_PIN_REGS(p, 0) VARNIX_GPIO_PIN_REGS(p, 1) VARNIX_GPIO_PIN_REGS(p, 2)               \
    VARNIX_GPIO_PIN_REGS(p, 3) VARNIX_GPIO_PIN_REGS(p, 4) VARNIX_GPIO_PIN_REGS(p, 5)               \
    VARNIX_GPIO_PIN_REGS(p, 6) VARNIX_GPIO_PIN_REGS(p, 7) VARNIX_GPIO_PIN_REGS(p, 8)               \
    VARNIX_GPIO_PIN_REGS(p, 9) VARNIX_GPIO_PIN_REGS(p, 10) VARNIX_GPIO_PIN_REGS(p, 11)             \
    VARNIX_GPIO_PIN_REGS(p, 12) VARNIX_GPIO_PIN_REGS(p, 13) VARNIX_GPIO_PIN_REGS(p, 14)            \
    VARNIX_GPIO_PIN_REGS(p, 15)

struct CM_GPIO_TypeDef {
    VARNIX_GPIO_PORT_REGS(A)
    VARNIX_GPIO_PORT_REGS(B)
    VARNIX_GPIO_PORT_REGS(C)
    VARNIX_GPIO_PORT_REGS(D)
    VARNIX_GPIO_PORT_REGS(E)
    VARNIX_GPIO_PORT_REGS(F)
    VARNIX_REG16 PWPR;    // write protection (key in the upper byte, WE in bit 0)
    VARNIX_REG16 PCCR;    // common control (read wait)
    VARNIX_REG16 PINAER;  // input activation
    VARNIX_REG16 RSVD0;
    VARNIX_REG32 HRPWM;   // HRPWM pin function and external-trigger selection
    VARNIX_GPIO_PORT_PINS(A)
    VARNIX_GPIO_PORT_PINS(B)
    VARNIX_GPIO_PORT_PINS(C)
    VARNIX_GPIO_PORT_PINS(D)
    VARNIX_GPIO_PORT_PINS(E)
    VARNIX_GPIO_PORT_PINS(F)
};

#define GPIO_PIN_00 (0x0001U)
#define GPIO_PIN_01 (0x0002U)
#define GPIO_PIN_02 (0x0004U)
#define GPIO_PIN_03 (0x0008U)
#define GPIO_PIN_04 (0x0010U)
#define GPIO_PIN_05 (0x0020U)
#define GPIO_PIN_06 (0x0040U)
#define GPIO_PIN_07 (0x0080U)
#define GPIO_PIN_08 (0x0100U)
#define GPIO_PIN_09 (0x0200U)
#define GPIO_PIN_10 (0x0400U)
#define GPIO_PIN_11 (0x0800U)
#define GPIO_PIN_12 (0x1000U)
#define GPIO_PIN_13 (0x2000U)
#define GPIO_PIN_14 (0x4000U)
#define GPIO_PIN_15 (0x8000U)

// ---------------------------------------------------------------------------------------------------
// HRPWM units 1 to 6 and their common block
// ---------------------------------------------------------------------------------------------------
struct CM_HRPWM_TypeDef {
    VARNIX_REG32 CNTER;    // counter
    VARNIX_REG32 UPDAR;    // update (start) value of the counter
    VARNIX_REG32 HRPERAR;  // period (active)
    VARNIX_REG32 HRPERBR;  // period buffer
    VARNIX_REG32 HRGCMAR;  // compare A (active)
    VARNIX_REG32 HRGCMBR;  // compare B (active)
    VARNIX_REG32 HRGCMCR;  // compare A buffer
    VARNIX_REG32 HRGCMDR;  // compare B buffer
    VARNIX_REG32 HRGCMER;  // compare E (active)
    VARNIX_REG32 HRGCMFR;  // compare F (active)
    VARNIX_REG32 HRGCMGR;  // compare E buffer
    VARNIX_REG32 HRGCMHR;  // compare F buffer
    VARNIX_REG32 SCMAR;    // special compare A (active)
    VARNIX_REG32 SCMBR;    // special compare B (active)
    VARNIX_REG32 SCMCR;    // special compare A buffer
    VARNIX_REG32 SCMDR;    // special compare B buffer
    VARNIX_REG32 HRDTUAR;  // dead time, up
    VARNIX_REG32 HRDTUBR;
    VARNIX_REG32 HRDTDAR;  // dead time, down
    VARNIX_REG32 HRDTDBR;
    VARNIX_REG32 GCONR;    // counter control
    VARNIX_REG32 GCONR1;   // swap, event filter, compare-out enables, global-buffer flag source
    VARNIX_REG32 PCNAR1;   // channel A: counter/compare actions, EMB link, output enable
    VARNIX_REG32 PCNBR1;   // channel B: the same
    VARNIX_REG32 PCNAR2;   // channel A: external event actions, up-count (2 bits per event)
    VARNIX_REG32 PCNBR2;
    VARNIX_REG32 PCNAR3;   // channel A: external event actions, down-count
    VARNIX_REG32 PCNBR3;
    VARNIX_REG32 BCONR1;   // buffer enables and transfer points
    VARNIX_REG32 BCONR2;
    VARNIX_REG32 DCONR;    // dead-time control
    VARNIX_REG32 ICONR;    // interrupt enables
    VARNIX_REG32 STFLR;    // status flags
    VARNIX_REG32 HCLRR1;   // hardware clear control
    VARNIX_REG32 HCLRR2;   // hardware clear sources
    VARNIX_REG32 CR;       // unit enable
    VARNIX_REG32 PHSCTL;   // phase control
    VARNIX_REG32 PHSCMP1A, PHSCMP2A, PHSCMP3A, PHSCMP4A, PHSCMP5A;  // phase compares (unit 1 only)
    VARNIX_REG32 PHSCMP1B, PHSCMP2B, PHSCMP3B, PHSCMP4B, PHSCMP5B;  // their buffers
    VARNIX_REG32 EEFOFFSETAR;  // event-filter offset (active)
    VARNIX_REG32 EEFOFFSETBR;  // event-filter offset buffer
    VARNIX_REG32 EEFWINAR;     // event-filter window (active)
    VARNIX_REG32 EEFWINBR;     // event-filter window buffer
    VARNIX_REG32 EEFLTCR1;     // event filter control, events 1 to 5
    VARNIX_REG32 EEFLTCR2;     // event filter control, events 6 to 10
};

struct CM_HRPWM_COMMON_TypeDef {
    VARNIX_REG32 SSTAR;      // software start, one bit per unit
    VARNIX_REG32 SSTPR;      // software stop
    VARNIX_REG32 SCLRR;      // software clear
    VARNIX_REG32 SUPDR;      // software update
    VARNIX_REG32 SSTARUNR2;  // run request per channel
    VARNIX_REG32 GBCONR;     // global buffer transfer control
    VARNIX_REG32 GBSFLR;     // global buffer flags (cleared by writing 0 to the bit)
    VARNIX_REG32 CALCR;      // calibration control
    VARNIX_REG32 EECR1;      // external events 1 to 5: source, polarity, sensitivity
    VARNIX_REG32 EECR2;      // external events 6 to 10
    VARNIX_REG32 GCTLR;      // second-level event sources
};

// GCONR1 (fixed: the two polarity configurations 0x1500C4 / 0x1500C0 differ only in SWAPEN)
#define HRPWM_GCONR1_SWAPEN (0x00000004UL)
#define HRPWM_GCONR1_EEFM (0x00000040UL)
#define HRPWM_GCONR1_EEFREF (0x00000080UL)
#define HRPWM_GCONR1_CMSCAUEN (0x00010000UL)
#define HRPWM_GCONR1_CMSCBUEN (0x00040000UL)
#define HRPWM_GCONR1_BFSEL_POS (20U)
#define HRPWM_GCONR1_BFSEL (0x00700000UL)

// PCNAR2/PCNBR2: up-count action of external event n sits at bits 2(n-1)+1 .. 2(n-1) (fixed)
#define HRPWM_PCNAR2_EXEV5UCA (0x00000300UL)
#define HRPWM_PCNAR2_EXEV5UCA_1 (0x00000200UL)
#define HRPWM_PCNAR2_EXEV8UCA (0x0000C000UL)
#define HRPWM_PCNAR2_EXEV8UCA_1 (0x00008000UL)
#define HRPWM_PCNAR2_EXEV9UCA (0x00030000UL)
#define HRPWM_PCNAR2_EXEV9UCA_1 (0x00020000UL)
#define HRPWM_PCNAR2_EXEV10UCA (0x000C0000UL)
#define HRPWM_PCNAR2_EXEV10UCA_1 (0x00080000UL)

// GBSFLR: one flag per unit (fixed: 0x3C clears units 1 and 2, 0x2F clears unit 5)
#define HRPWM_COMMON_GBSFLR_U1BTRENF (0x00000001UL)
#define HRPWM_COMMON_GBSFLR_U2BTRENF (0x00000002UL)
#define HRPWM_COMMON_GBSFLR_U3BTRENF (0x00000004UL)
#define HRPWM_COMMON_GBSFLR_U4BTRENF (0x00000008UL)
#define HRPWM_COMMON_GBSFLR_U5BTRENF (0x00000010UL)
#define HRPWM_COMMON_GBSFLR_U6BTRENF (0x00000020UL)

// GBCONR: per-unit transfer enables and the unit-1 one-shot bits
#define HRPWM_COMMON_GBCONR_BTRU1EN (0x00000001UL)
#define HRPWM_COMMON_GBCONR_BTRU2EN (0x00000002UL)
#define HRPWM_COMMON_GBCONR_BTRU3EN (0x00000004UL)
#define HRPWM_COMMON_GBCONR_BTRU4EN (0x00000008UL)
#define HRPWM_COMMON_GBCONR_BTRU5EN (0x00000010UL)
#define HRPWM_COMMON_GBCONR_BTRU6EN (0x00000020UL)
#define HRPWM_COMMON_GBCONR_OSTBTRU1 (0x00000100UL)
#define HRPWM_COMMON_GBCONR_OSTENU1 (0x00000200UL)

// SSTAR/SSTPR/SUPDR: one bit per unit (fixed: 0x3C = units 3 to 6, 3 = units 1 and 2)
#define HRPWM_COMMON_SSTAR_SSTA1 (0x00000001UL)
#define HRPWM_COMMON_SSTAR_SSTA2 (0x00000002UL)
#define HRPWM_COMMON_SSTAR_SSTA3 (0x00000004UL)
#define HRPWM_COMMON_SSTAR_SSTA4 (0x00000008UL)
#define HRPWM_COMMON_SSTAR_SSTA5 (0x00000010UL)
#define HRPWM_COMMON_SSTAR_SSTA6 (0x00000020UL)

// ---------------------------------------------------------------------------------------------------
// Emergency brake (groups 0 to 3)
// ---------------------------------------------------------------------------------------------------
struct CM_EMB_TypeDef {
    VARNIX_REG32 CTL1;     // brake sources and port polarity
    VARNIX_REG32 CTL2;     // port filters, PWM level detection
    VARNIX_REG32 SOE;      // software brake
    VARNIX_REG32 STAT;     // brake flags and states
    VARNIX_REG32 STATCLR;  // write 1 to clear a flag
    VARNIX_REG32 INTEN;    // interrupt enables
    VARNIX_REG32 RLSSEL;   // release condition per source
};
#define EMB_SOE_SOE (0x00000001UL)

// ---------------------------------------------------------------------------------------------------
// DAC1
// ---------------------------------------------------------------------------------------------------
struct CM_DAC_TypeDef {
    VARNIX_REG16 DADR1;  // output 1 data (12-bit code, right aligned)
    VARNIX_REG16 DADR2;  // output 2 data
    VARNIX_REG16 DACR;   // control
    VARNIX_REG16 DAOCR;  // output control
};

// ---------------------------------------------------------------------------------------------------
// Power controller: function clock gates, register write protection, low-voltage detectors
// ---------------------------------------------------------------------------------------------------
struct CM_PWC_TypeDef {
    VARNIX_REG32 FCG0;     // function clock gates (a cleared bit switches the unit's clock on)
    VARNIX_REG32 FCG1;
    VARNIX_REG32 FCG2;
    VARNIX_REG32 FCG3;
    VARNIX_REG16 FPRC;     // write protection: key 0xA5 in the upper byte, write enables below
    VARNIX_REG16 RSVD0;
    VARNIX_REG8 LVDCSR1;   // low-voltage detector 1: control and status (detect flag)
    VARNIX_REG8 LVDCSR2;   // low-voltage detector 2: the same
    VARNIX_REG16 RSVD1;
};
// FPRC: a write takes effect only with the key 0xA5 in the upper byte (fixed); the lower byte holds
// the write enables (fixed: 0x02 clock and power-mode registers, 0x08 low-voltage detectors)
#define PWC_FPRC_KEY (0xA500U)
#define PWC_FPRC_WE_MASK (0x00FFU)
// LVDCSR1/LVDCSR2 (our own choice): detect flag, cleared by writing 0 while the LVD enable is set
#define PWC_LVDCSR_DETF (0x20U)

// ---------------------------------------------------------------------------------------------------
// Peripheral instances. OUR OWN CHOICE of base addresses.
// ---------------------------------------------------------------------------------------------------
VARNIX_DECLARE_PERIPH(CM_ADC_TypeDef, ADC1, 0x40040000UL)
VARNIX_DECLARE_PERIPH(CM_ADC_TypeDef, ADC2, 0x40040400UL)
VARNIX_DECLARE_PERIPH(CM_ADC_TypeDef, ADC3, 0x40040800UL)
VARNIX_DECLARE_PERIPH(CM_TMR0_TypeDef, TMR0_1, 0x40024000UL)
VARNIX_DECLARE_PERIPH(CM_TMR0_TypeDef, TMR0_2, 0x40024400UL)
VARNIX_DECLARE_PERIPH(CM_GPIO_TypeDef, GPIO, 0x40053800UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM1, 0x4003C000UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM2, 0x4003C400UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM3, 0x4003C800UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM4, 0x4003CC00UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM5, 0x4003D000UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM6, 0x4003D400UL)
VARNIX_DECLARE_PERIPH(CM_HRPWM_COMMON_TypeDef, HRPWM_COMMON, 0x4003DC00UL)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB0, 0x40017C00UL)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB1, 0x40017C20UL)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB2, 0x40017C40UL)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB3, 0x40017C60UL)
VARNIX_DECLARE_PERIPH(CM_DAC_TypeDef, DAC1, 0x40041000UL)
VARNIX_DECLARE_PERIPH(CM_PWC_TypeDef, PWC, 0x40048000UL)

#define CM_ADC1 VARNIX_PERIPH(CM_ADC_TypeDef, ADC1, 0x40040000UL)
#define CM_ADC2 VARNIX_PERIPH(CM_ADC_TypeDef, ADC2, 0x40040400UL)
#define CM_ADC3 VARNIX_PERIPH(CM_ADC_TypeDef, ADC3, 0x40040800UL)
#define CM_TMR0_1 VARNIX_PERIPH(CM_TMR0_TypeDef, TMR0_1, 0x40024000UL)
#define CM_TMR0_2 VARNIX_PERIPH(CM_TMR0_TypeDef, TMR0_2, 0x40024400UL)
#define CM_GPIO VARNIX_PERIPH(CM_GPIO_TypeDef, GPIO, 0x40053800UL)
#define CM_HRPWM1 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM1, 0x4003C000UL)
#define CM_HRPWM2 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM2, 0x4003C400UL)
#define CM_HRPWM3 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM3, 0x4003C800UL)
#define CM_HRPWM4 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM4, 0x4003CC00UL)
#define CM_HRPWM5 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM5, 0x4003D000UL)
#define CM_HRPWM6 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM6, 0x4003D400UL)
#define CM_HRPWM_COMMON VARNIX_PERIPH(CM_HRPWM_COMMON_TypeDef, HRPWM_COMMON, 0x4003DC00UL)
#define CM_EMB0 VARNIX_PERIPH(CM_EMB_TypeDef, EMB0, 0x40017C00UL)
#define CM_EMB1 VARNIX_PERIPH(CM_EMB_TypeDef, EMB1, 0x40017C20UL)
#define CM_EMB2 VARNIX_PERIPH(CM_EMB_TypeDef, EMB2, 0x40017C40UL)
#define CM_EMB3 VARNIX_PERIPH(CM_EMB_TypeDef, EMB3, 0x40017C60UL)
#define CM_DAC1 VARNIX_PERIPH(CM_DAC_TypeDef, DAC1, 0x40041000UL)
#define CM_PWC VARNIX_PERIPH(CM_PWC_TypeDef, PWC, 0x40048000UL)
