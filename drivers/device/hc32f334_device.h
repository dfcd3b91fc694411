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
    VARNIX_REG8 STR;  // conversion start
    VARNIX_REG8 RSVD0[3];
    VARNIX_REG16 CR0;    // resolution, alignment, scan mode
    VARNIX_REG16 CR1;    // restart selection
    VARNIX_REG16 TRGSR;  // trigger selection/enable
    VARNIX_REG16 RSVD1;
    VARNIX_REG32 CHSELRA;  // sequence A channel selection
    VARNIX_REG32 CHSELRB;  // sequence B channel selection
    VARNIX_REG8 SSTR0, SSTR1, SSTR2, SSTR3, SSTR4, SSTR5, SSTR6, SSTR7, SSTR8, SSTR9, SSTR10, SSTR11;
    VARNIX_REG16 CHMUXR0, CHMUXR1, CHMUXR2, CHMUXR3;  // 4-bit input selection per channel
    VARNIX_REG8 ICR;                                  // interrupt control
    VARNIX_REG8 ISR;                                  // status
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
#define TMR0_STFLR_CMFA (0x00000001U)
#define TMR0_STFLR_CMFB (0x00010000U)

// ---------------------------------------------------------------------------------------------------
// GPIO
// ---------------------------------------------------------------------------------------------------
// The lists keep their own layout (one entry per line, or rows of a kind).
// clang-format off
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
// clang-format on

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
    VARNIX_REG32 HRPWM;  // HRPWM pin function and external-trigger selection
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
    VARNIX_REG32 GCONR;   // counter control
    VARNIX_REG32 GCONR1;  // swap, event filter, compare-out enables, global-buffer flag source
    VARNIX_REG32 PCNAR1;  // channel A: counter/compare actions, EMB link, output enable
    VARNIX_REG32 PCNBR1;  // channel B: the same
    VARNIX_REG32 PCNAR2;  // channel A: external event actions, up-count (2 bits per event)
    VARNIX_REG32 PCNBR2;
    VARNIX_REG32 PCNAR3;  // channel A: external event actions, down-count
    VARNIX_REG32 PCNBR3;
    VARNIX_REG32 BCONR1;  // buffer enables and transfer points
    VARNIX_REG32 BCONR2;
    VARNIX_REG32 DCONR;                                             // dead-time control
    VARNIX_REG32 ICONR;                                             // interrupt enables
    VARNIX_REG32 STFLR;                                             // status flags
    VARNIX_REG32 HCLRR1;                                            // hardware clear control
    VARNIX_REG32 HCLRR2;                                            // hardware clear sources
    VARNIX_REG32 CR;                                                // unit enable
    VARNIX_REG32 PHSCTL;                                            // phase control
    VARNIX_REG32 PHSCMP1A, PHSCMP2A, PHSCMP3A, PHSCMP4A, PHSCMP5A;  // phase compares (unit 1 only)
    VARNIX_REG32 PHSCMP1B, PHSCMP2B, PHSCMP3B, PHSCMP4B, PHSCMP5B;  // their buffers
    VARNIX_REG32 EEFOFFSETAR;                                       // event-filter offset (active)
    VARNIX_REG32 EEFOFFSETBR;                                       // event-filter offset buffer
    VARNIX_REG32 EEFWINAR;                                          // event-filter window (active)
    VARNIX_REG32 EEFWINBR;                                          // event-filter window buffer
    VARNIX_REG32 EEFLTCR1;                                          // event filter control, events 1 to 5
    VARNIX_REG32 EEFLTCR2;                                          // event filter control, events 6 to 10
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
#define HRPWM_GCONR1_SWAPEN (0x00000004U)
#define HRPWM_GCONR1_SWAPMD (0x00000008U)  // our own choice: 1 swaps at once, 0 at the period end
#define HRPWM_GCONR1_EEFM (0x00000040U)
#define HRPWM_GCONR1_EEFREF (0x00000080U)
#define HRPWM_GCONR1_CMSCAUEN (0x00010000U)
#define HRPWM_GCONR1_CMSCBUEN (0x00040000U)
#define HRPWM_GCONR1_BFSEL_POS (20U)
#define HRPWM_GCONR1_BFSEL (0x00700000U)

// PCNAR2/PCNBR2: up-count action of external event n sits at bits 2(n-1)+1 .. 2(n-1) (fixed)
#define HRPWM_PCNAR2_EXEV5UCA (0x00000300U)
#define HRPWM_PCNAR2_EXEV5UCA_1 (0x00000200U)
#define HRPWM_PCNAR2_EXEV8UCA (0x0000C000U)
#define HRPWM_PCNAR2_EXEV8UCA_1 (0x00008000U)
#define HRPWM_PCNAR2_EXEV9UCA (0x00030000U)
#define HRPWM_PCNAR2_EXEV9UCA_1 (0x00020000U)
#define HRPWM_PCNAR2_EXEV10UCA (0x000C0000U)
#define HRPWM_PCNAR2_EXEV10UCA_1 (0x00080000U)

// GBSFLR: one flag per unit (fixed: 0x3C clears units 1 and 2, 0x2F clears unit 5)
#define HRPWM_COMMON_GBSFLR_U1BTRENF (0x00000001U)
#define HRPWM_COMMON_GBSFLR_U2BTRENF (0x00000002U)
#define HRPWM_COMMON_GBSFLR_U3BTRENF (0x00000004U)
#define HRPWM_COMMON_GBSFLR_U4BTRENF (0x00000008U)
#define HRPWM_COMMON_GBSFLR_U5BTRENF (0x00000010U)
#define HRPWM_COMMON_GBSFLR_U6BTRENF (0x00000020U)

// GBCONR: per-unit transfer enables and the unit-1 one-shot bits
#define HRPWM_COMMON_GBCONR_BTRU1EN (0x00000001U)
#define HRPWM_COMMON_GBCONR_BTRU2EN (0x00000002U)
#define HRPWM_COMMON_GBCONR_BTRU3EN (0x00000004U)
#define HRPWM_COMMON_GBCONR_BTRU4EN (0x00000008U)
#define HRPWM_COMMON_GBCONR_BTRU5EN (0x00000010U)
#define HRPWM_COMMON_GBCONR_BTRU6EN (0x00000020U)
#define HRPWM_COMMON_GBCONR_OSTBTRU1 (0x00000100U)
#define HRPWM_COMMON_GBCONR_OSTENU1 (0x00000200U)

// SSTAR/SSTPR/SUPDR: one bit per unit (fixed: 0x3C = units 3 to 6, 3 = units 1 and 2)
#define HRPWM_COMMON_SSTAR_SSTA1 (0x00000001U)
#define HRPWM_COMMON_SSTAR_SSTA2 (0x00000002U)
#define HRPWM_COMMON_SSTAR_SSTA3 (0x00000004U)
#define HRPWM_COMMON_SSTAR_SSTA4 (0x00000008U)
#define HRPWM_COMMON_SSTAR_SSTA5 (0x00000010U)
#define HRPWM_COMMON_SSTAR_SSTA6 (0x00000020U)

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
#define EMB_SOE_SOE (0x00000001U)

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
    VARNIX_REG32 FCG0;  // function clock gates (a cleared bit switches the unit's clock on)
    VARNIX_REG32 FCG1;
    VARNIX_REG32 FCG2;
    VARNIX_REG32 FCG3;
    VARNIX_REG16 FPRC;  // write protection: key 0xA5 in the upper byte, write enables below
    VARNIX_REG16 RSVD0;
    VARNIX_REG8 LVDCSR1;  // low-voltage detector 1: control and status (detect flag)
    VARNIX_REG8 LVDCSR2;  // low-voltage detector 2: the same
    VARNIX_REG16 RSVD1;
    VARNIX_REG32 FCG0PC;  // FCG0 write protection (key 0xA5A5 in the upper half, enable in bit 0)
    VARNIX_REG8 LVDCR1;   // low-voltage detector 1: level, trigger edge, filter
    VARNIX_REG8 LVDCR2;   // low-voltage detector 2: the same
    VARNIX_REG16 RSVD2;
};
// FPRC: a write takes effect only with the key 0xA5 in the upper byte (fixed); the lower byte holds
// the write enables (fixed: 0x02 clock and power-mode registers, 0x08 low-voltage detectors)
#define PWC_FPRC_KEY (0xA500U)
#define PWC_FPRC_WE_MASK (0x00FFU)
// LVDCSR1/LVDCSR2 (our own choice): detect flag, cleared by writing 0 while the LVD enable is set
#define PWC_LVDCSR_DETF (0x20U)

// ---------------------------------------------------------------------------------------------------
// ADC fields. Fixed: CR0 mask 0xB0 covers ACCSEL and DFMT; 4-bit multiplexer field per channel.
// ---------------------------------------------------------------------------------------------------
#define ADC_STR_STRT (0x01U)
#define ADC_CR0_MS (0x0003U)
#define ADC_CR0_ACCSEL (0x0030U)
#define ADC_CR0_DFMT (0x0080U)
#define ADC_CR1_RSCHSEL (0x0004U)
#define ADC_TRGSR_TRGSELA (0x0007U)
#define ADC_TRGSR_TRGSELA_0 (0x0001U)
#define ADC_TRGSR_TRGENA (0x0080U)
#define ADC_TRGSR_TRGSELB (0x0700U)
#define ADC_TRGSR_TRGENB (0x8000U)
#define ADC_CHMUXR_CH_WIDTH (4U)  // field of channel n: CHMUXR(n / 4), bits 4 * (n % 4) + 3 .. 4 * (n % 4)
#define ADC_CHMUXR_CH_MASK (0x000FU)
#define ADC_SSTR_DEFAULT (0x0BU)

// ---------------------------------------------------------------------------------------------------
// Timer0 fields. OUR OWN CHOICE: channel B fields sit 16 bits above those of channel A.
// ---------------------------------------------------------------------------------------------------
#define TMR0_BCONR_CSTA (0x00000001U)    // channel A counting
#define TMR0_BCONR_CAPMDA (0x00000002U)  // channel A function: 0 compare, 1 capture
#define TMR0_BCONR_INTENA (0x00000004U)  // channel A compare-match interrupt request
#define TMR0_BCONR_CKDIVA_POS (4U)       // channel A clock divider, 2^n
#define TMR0_BCONR_CKDIVA (0x000000F0U)
#define TMR0_BCONR_SYNSA (0x00000100U)  // channel A clock: 0 internal (PCLK1), 1 asynchronous
#define TMR0_BCONR_SYNCLKA (0x00000200U)
#define TMR0_BCONR_ASYNCLKA (0x00000400U)
#define TMR0_BCONR_HSTAA (0x00001000U)  // hardware start condition
#define TMR0_BCONR_HSTPA (0x00002000U)  // hardware stop condition
#define TMR0_BCONR_HCLEA (0x00004000U)  // hardware clear condition
#define TMR0_BCONR_HICPA (0x00008000U)  // hardware capture condition
#define TMR0_BCONR_CH_B_SHIFT (16U)

// ---------------------------------------------------------------------------------------------------
// GPIO fields. Fixed: DDIS 0x8000, key 0xA5 in the upper byte of PWPR with WE in bit 0.
// OUR OWN CHOICE: the other PCR bits; the output level lives in PODR only (set through POSR/PORR).
// ---------------------------------------------------------------------------------------------------
#define GPIO_PCR_POUTE (0x0002U)  // output enable
#define GPIO_PCR_NOD (0x0004U)    // open drain
#define GPIO_PCR_DRV_POS (4U)
#define GPIO_PCR_DRV (0x0030U)     // drive strength, 2 bits
#define GPIO_PCR_PUU (0x0040U)     // pull-up
#define GPIO_PCR_PUD (0x0080U)     // pull-down
#define GPIO_PCR_PIN (0x0100U)     // input level (read only)
#define GPIO_PCR_INVE (0x0200U)    // input/output inversion
#define GPIO_PCR_CINSEL (0x0400U)  // CMOS input
#define GPIO_PCR_INTE (0x1000U)    // external interrupt
#define GPIO_PCR_LTE (0x4000U)     // latch
#define GPIO_PCR_DDIS (0x8000U)    // digital function off: analog pin
#define GPIO_PFSR_FSEL (0x003FU)   // pin function number
#define GPIO_PFSR_BFE (0x0100U)    // second function enable
#define GPIO_PWPR_WE (0x0001U)
#define GPIO_PWPR_WP (0xFF00U)
#define GPIO_PCCR_RDWT_POS (14U)
#define GPIO_PCCR_RDWT (0xC000U)  // read wait cycles
// HRPWM pin-function register: one bit per channel (fixed: 0xFDF = every channel but unit 3 B).
#define GPIO_HRPWM_PWM_ALL (0x00000FFFU)
#define GPIO_HRPWM_HREX_ALL (0x0FFF0000U)  // external-trigger selections HREX0..HREX11

// ---------------------------------------------------------------------------------------------------
// HRPWM fields. Fixed: GCONR1 values 0x1500C4/0x1500C0 (bits above), action codes 0 low, 1 high,
// 2 hold, 3 invert, the 2-bit external-event fields of PCNAR2/PCNBR2, filter registers
// 0x400000 | value, SSTARUNR2 0xFDF. OUR OWN CHOICE: every other position.
// ---------------------------------------------------------------------------------------------------
#define HRPWM_CR_EN (0x00000001U)

#define HRPWM_GCONR_START (0x00000001U)  // counter running (set by a start, cleared by a stop)
#define HRPWM_GCONR_MODE (0x00000002U)   // 0 saw-tooth, 1 triangle
#define HRPWM_GCONR_OVSTP (0x00000004U)  // 1: counter stops at the period end (no reload)

#define HRPWM_GCONR1_BFSEL_NONE (0x00000000U)
#define HRPWM_GCONR1_BFSEL_CNT_PEAK (0x00100000U)  // fixed by 0x1500C4
#define HRPWM_GCONR1_BFSEL_CNT_VALLEY (0x00200000U)
#define HRPWM_GCONR1_BFSEL_U1_SINGLE (0x00300000U)        // unit 1's one-shot transfer
#define HRPWM_GCONR1_BFSEL_AFTER_U1_SINGLE (0x00400000U)  // first own period end after it

// Output action code of every 2-bit action field (PCNAR1/PCNBR1, PCNAR2/PCNBR2, PCNR)
#define HRPWM_ACT_LOW (0U)
#define HRPWM_ACT_HIGH (1U)
#define HRPWM_ACT_HOLD (2U)
#define HRPWM_ACT_INVT (3U)
// Brake link of PCNAR1/PCNBR1: release code (EMBRA/EMBRB) and output state while braked (EMBCA/EMBCB)
#define HRPWM_EMBR_IMMED (0U)
#define HRPWM_EMBR_PEAK (1U)
#define HRPWM_EMBR_VALLEY (2U)
#define HRPWM_EMBR_PEAK_VALLEY (3U)
#define HRPWM_EMBC_NORMAL (0U)
#define HRPWM_EMBC_HIZ (1U)
#define HRPWM_EMBC_LOW (2U)
#define HRPWM_EMBC_HIGH (3U)

// PCNAR1 / PCNBR1: counter and compare A/B actions, brake link, output enable
#define HRPWM_PCNAR1_STAC_POS (0U)    // counting starts
#define HRPWM_PCNAR1_STPC_POS (2U)    // counting stops
#define HRPWM_PCNAR1_OVFC_POS (4U)    // peak (period end)
#define HRPWM_PCNAR1_UDFC_POS (6U)    // valley
#define HRPWM_PCNAR1_CMAUC_POS (8U)   // compare A, up
#define HRPWM_PCNAR1_CMADC_POS (10U)  // compare A, down
#define HRPWM_PCNAR1_CMBUC_POS (12U)
#define HRPWM_PCNAR1_CMBDC_POS (14U)
#define HRPWM_PCNAR1_EMBSA_POS (16U)
#define HRPWM_PCNAR1_EMBSA (0x00070000U)  // brake channel (EMB group)
#define HRPWM_PCNAR1_EMBRA_POS (20U)
#define HRPWM_PCNAR1_EMBRA (0x00300000U)  // release point
#define HRPWM_PCNAR1_EMBCA_POS (24U)
#define HRPWM_PCNAR1_EMBCA (0x03000000U)  // output while braked
#define HRPWM_PCNAR1_OUTENA (0x80000000U)
#define HRPWM_PCNBR1_EMBSB HRPWM_PCNAR1_EMBSA
#define HRPWM_PCNBR1_EMBRB HRPWM_PCNAR1_EMBRA
#define HRPWM_PCNBR1_EMBCB HRPWM_PCNAR1_EMBCA
#define HRPWM_PCNBR1_OUTENB HRPWM_PCNAR1_OUTENA

// PCNAR2 / PCNBR2 (up-count) and PCNAR3 / PCNBR3 (down-count): external event n at 2(n-1), then
// compare E, compare F, special compare A, special compare B.
#define HRPWM_PCNR_EXEV_POS(n) (2U * ((n)-1U))
#define HRPWM_PCNR_CME_POS (20U)
#define HRPWM_PCNR_CMF_POS (22U)
#define HRPWM_PCNR_SCMA_POS (24U)
#define HRPWM_PCNR_SCMB_POS (26U)
#define HRPWM_PCNR_FIELD (0x3U)  // every action field is 2 bits wide
#define HRPWM_PCNAR2_EXEV5UCA_0 (0x00000100U)
#define HRPWM_PCNAR2_EXEV8UCA_0 (0x00004000U)
#define HRPWM_PCNAR2_EXEV9UCA_0 (0x00010000U)
#define HRPWM_PCNAR2_EXEV10UCA_0 (0x00040000U)
#define HRPWM_PCNR23_RESET (0x000AAAAAU)  // every event hold, compare E/F and special actions low

// BCONR1: buffer enables and own transfer points
#define HRPWM_BCONR1_BENAE (0x00000001U)   // compare A and E buffers (C, G)
#define HRPWM_BCONR1_BENBF (0x00000002U)   // compare B and F buffers (D, H)
#define HRPWM_BCONR1_BENSPA (0x00000004U)  // special compare A buffer
#define HRPWM_BCONR1_BENSPB (0x00000008U)  // special compare B buffer
#define HRPWM_BCONR1_BENP (0x00000010U)    // period buffer
#define HRPWM_BCONR1_BTRUAE (0x00000100U)  // transfer A/E at the period end
#define HRPWM_BCONR1_BTRUBF (0x00000200U)
#define HRPWM_BCONR1_BTRUSPA (0x00000400U)
#define HRPWM_BCONR1_BTRUSPB (0x00000800U)
#define HRPWM_BCONR1_BTRUP (0x00001000U)
// BCONR2: event-filter buffers and the transfers on a counter restart by the phase event
#define HRPWM_BCONR2_BENEEFOFF (0x00000001U)
#define HRPWM_BCONR2_BTRUEEFOFF (0x00000002U)
#define HRPWM_BCONR2_BENEEFWIN (0x00000004U)
#define HRPWM_BCONR2_BTRUEEFWIN (0x00000008U)
#define HRPWM_BCONR2_BTRU0AE (0x00000100U)
#define HRPWM_BCONR2_BTRU0BF (0x00000200U)
#define HRPWM_BCONR2_BTRU0SPA (0x00000400U)
#define HRPWM_BCONR2_BTRU0SPB (0x00000800U)
#define HRPWM_BCONR2_BTRU0P (0x00001000U)
#define HRPWM_BCONR2_BTRU0DT (0x00002000U)
#define HRPWM_BCONR2_BTRU0EEFOFF (0x00004000U)
#define HRPWM_BCONR2_BTRU0EEFWIN (0x00008000U)
// DCONR: dead-time generator
#define HRPWM_DCONR_DTCEN (0x00000001U)
#define HRPWM_DCONR_SEPA (0x00000002U)
#define HRPWM_DCONR_DTBENU (0x00000010U)
#define HRPWM_DCONR_DTBEND (0x00000020U)
// HCLRR1/HCLRR2: hardware counter clear
#define HRPWM_HCLRR1_CLES (0x00000001U)       // clear sources enabled
#define HRPWM_HCLRR2_HCLRSCMA1 (0x00000001U)  // own special compare A match
#define HRPWM_HCLRR2_HCLRSCMB1 (0x00000002U)  // own special compare B match
// PHSCTL: phase link
#define HRPWM_PHSCTL_PHSEN (0x00000001U)   // restart on the phase event of unit 1
#define HRPWM_PHSCTL_BENPHS (0x00000002U)  // phase compare buffers (unit 1)
#define HRPWM_PHSCTL_PHSSEL_POS (4U)
#define HRPWM_PHSCTL_PHSSEL (0x00000070U)  // phase compare index 1..5
#define HRPWM_PHSCTL_PHSSEL_IDX1 (1U << HRPWM_PHSCTL_PHSSEL_POS)
#define HRPWM_PHSCTL_PHSFCA (0x00000100U)  // force channel A on the phase event
#define HRPWM_PHSCTL_PHSFCB (0x00000200U)
#define HRPWM_PHSCTL_PHSPRDLK (0x00000400U)  // period link
// Filter offset and window: 22-bit value, direction bit 22 (fixed: 0x401203 = 4611 up)
#define HRPWM_EEF_VALUE (0x003FFFFFU)
#define HRPWM_EEF_DIR_UP (0x00400000U)
// EEFLTCR1 (events 1..5) / EEFLTCR2 (events 6..10): 4-bit filter mode per event
#define HRPWM_EEFLTCR_FM_POS(n) (4U * (((n)-1U) % 5U))
#define HRPWM_EEFLTCR_FM_FIELD (0xFU)
#define HRPWM_EEFLTCR_FM_NONE (0U)
#define HRPWM_EEFLTCR_FM_BLANK_U1 (2U)  // blanked from the valley up to unit 1's filter offset
#define HRPWM_EEFLTCR1_EE5FM (0x000F0000U)
#define HRPWM_EEFLTCR1_EE5FM_1 (0x00020000U)
#define HRPWM_EEFLTCR1_EE3FM_1 (0x00000200U)
#define HRPWM_EEFLTCR2_EE8FM_1 (0x00000200U)
#define HRPWM_EEFLTCR2_EE9FM_1 (0x00002000U)
#define HRPWM_EEFLTCR2_EE10FM_1 (0x00020000U)
#define HRPWM_EEFLTCR1_EEINTPOL (0x80000000U)  // filter's initial output level high
#define HRPWM_EEFLTCR1_EELATCH (0x40000000U)

// Common block: SSTARUNR2 one bit per channel at 2(unit-1) + (0 for A, 1 for B)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN1A2 (0x00000001U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN1B2 (0x00000002U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN2A2 (0x00000004U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN2B2 (0x00000008U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN3A2 (0x00000010U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN3B2 (0x00000020U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN4A2 (0x00000040U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN4B2 (0x00000080U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN5A2 (0x00000100U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN5B2 (0x00000200U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN6A2 (0x00000400U)
#define HRPWM_COMMON_SSTARUNR2_SSTARUN6B2 (0x00000800U)
// CALCR: calibration (flags cleared by writing 0)
#define HRPWM_COMMON_CALCR_CALEN (0x00000001U)   // periodic calibration
#define HRPWM_COMMON_CALCR_CAL (0x00000002U)     // start one calibration
#define HRPWM_COMMON_CALCR_CALENF (0x00000100U)  // calibration ended
#define HRPWM_COMMON_CALCR_ERRF (0x00000200U)    // calibration failed
// EECR1 (events 1..5) / EECR2 (events 6..10): 6 bits per event: source 2 bits, polarity, sensitivity 2 bits
#define HRPWM_EECR_POS(n) (6U * (((n)-1U) % 5U))
#define HRPWM_EECR_SRC_POS(n) (HRPWM_EECR_POS(n) + 0U)
#define HRPWM_EECR_POL_POS(n) (HRPWM_EECR_POS(n) + 2U)
#define HRPWM_EECR_SNS_POS(n) (HRPWM_EECR_POS(n) + 3U)
#define HRPWM_EECR_SRC_FIELD (0x3U)
#define HRPWM_EECR_POL_FIELD (0x1U)
#define HRPWM_EECR_SNS_FIELD (0x3U)
#define HRPWM_EECR_POL_HIGH (0U)  // polarity code: the event is valid at the high level
#define HRPWM_EECR_POL_LOW (1U)
#define HRPWM_COMMON_EECR1_EE5SRC (0x03000000U)
#define HRPWM_COMMON_EECR1_EE5POL (0x04000000U)
#define HRPWM_COMMON_EECR1_EE5SNS (0x18000000U)
#define HRPWM_COMMON_EECR2_EE8SRC (0x00003000U)
#define HRPWM_COMMON_EECR2_EE8POL (0x00004000U)
#define HRPWM_COMMON_EECR2_EE8SNS (0x00018000U)
#define HRPWM_COMMON_EECR2_EE9SRC (0x000C0000U)
#define HRPWM_COMMON_EECR2_EE9POL (0x00100000U)
#define HRPWM_COMMON_EECR2_EE9SNS (0x00600000U)
#define HRPWM_COMMON_EECR2_EE10SRC (0x03000000U)
#define HRPWM_COMMON_EECR2_EE10POL (0x04000000U)
#define HRPWM_COMMON_EECR2_EE10SNS (0x18000000U)
// GCTLR: second-level source of event n, 3 bits at 3(n-1)
#define HRPWM_GCTLR_SRC2_POS(n) (3U * ((n)-1U))
#define HRPWM_GCTLR_SRC2_FIELD (0x7U)
#define HRPWM_COMMON_GCTLR_EE5SRC2 (0x00007000U)
#define HRPWM_COMMON_GCTLR_EE8SRC2 (0x00E00000U)
#define HRPWM_COMMON_GCTLR_EE9SRC2 (0x07000000U)
#define HRPWM_COMMON_GCTLR_EE10SRC2 (0x38000000U)

// ---------------------------------------------------------------------------------------------------
// Emergency-brake fields. OUR OWN CHOICE of every position. STAT, STATCLR, INTEN and RLSSEL use
// the same bit for the same source.
// ---------------------------------------------------------------------------------------------------
#define EMB_CTL1_CMPEN1 (0x00000001U)
#define EMB_CTL1_CMPEN2 (0x00000002U)
#define EMB_CTL1_CMPEN3 (0x00000004U)
#define EMB_CTL1_PORTINEN1 (0x00000100U)
#define EMB_CTL1_PORTINEN2 (0x00000200U)
#define EMB_CTL1_PORTINEN3 (0x00000400U)
#define EMB_CTL1_PORTINEN4 (0x00000800U)
#define EMB_CTL1_INVSEL1 (0x00001000U)  // port input active low
#define EMB_CTL1_INVSEL2 (0x00002000U)
#define EMB_CTL1_INVSEL3 (0x00004000U)
#define EMB_CTL1_INVSEL4 (0x00008000U)
#define EMB_CTL1_SYSEN (0x00010000U)  // system fault sources
#define EMB_CTL1_PVDEN (0x00020000U)  // low-voltage detector
#define EMB_CTL1_OSCSTPEN (0x00040000U)
#define EMB_CTL1_SRAMERREN (0x00080000U)
#define EMB_CTL1_LOCKUPEN (0x00100000U)
#define EMB_CTL1_PWMSEN (0x3F000000U)  // PWM same-level detection, one bit per HRPWM unit

#define EMB_STAT_PORTINF1 (0x00000001U)
#define EMB_STAT_PORTINF2 (0x00000002U)
#define EMB_STAT_PORTINF3 (0x00000004U)
#define EMB_STAT_PORTINF4 (0x00000008U)
#define EMB_STAT_PWMSF (0x00000010U)
#define EMB_STAT_CMPF (0x00000020U)
#define EMB_STAT_SYSF (0x00000040U)
#define EMB_STAT_STATE_SHIFT (8U)  // the live state of each source, 8 bits above its flag
#define EMB_STAT_PORTINST4 (0x00000800U)
#define EMB_STAT_CMPST (0x00002000U)

// ---------------------------------------------------------------------------------------------------
// DAC1 fields. OUR OWN CHOICE of positions.
// ---------------------------------------------------------------------------------------------------
#define DAC_DACR_DAE (0x0001U)  // both outputs
#define DAC_DACR_DA1E (0x0002U)
#define DAC_DACR_DA2E (0x0004U)
#define DAC_DACR_DPSEL (0x0100U)     // data alignment (0 right)
#define DAC_DAOCR_DAODIS1 (0x4000U)  // output 1 not driven onto its pin
#define DAC_DAOCR_DAODIS2 (0x8000U)

// ---------------------------------------------------------------------------------------------------
// Power controller, continued. Fixed: FCG2 HRPWM mask 0x3F0. OUR OWN CHOICE: the other positions.
// ---------------------------------------------------------------------------------------------------
#define PWC_FCG0PC_KEY (0xA5A50000U)
#define PWC_FCG0PC_PRT0 (0x00000001U)
#define PWC_FPRC_FPRCB0 (0x0001U)  // clock registers
#define PWC_FPRC_FPRCB1 (0x0002U)  // power-mode and peripheral clock selection registers
#define PWC_FPRC_FPRCB3 (0x0008U)  // low-voltage detector registers

#define PWC_FCG0_SRAMH (0x00000001U)
#define PWC_FCG0_SRAM0 (0x00000010U)
#define PWC_FCG0_DMA1 (0x00004000U)
#define PWC_FCG0_AOS (0x00020000U)
#define PWC_FCG0_CRC (0x00800000U)
#define PWC_FCG2_TMR0_1 (0x00000001U)
#define PWC_FCG2_TMR0_2 (0x00000002U)
#define PWC_FCG2_EMB (0x00000004U)
#define PWC_FCG2_HRPWM_1 (0x00000010U)
#define PWC_FCG2_HRPWM_2 (0x00000020U)
#define PWC_FCG2_HRPWM_3 (0x00000040U)
#define PWC_FCG2_HRPWM_4 (0x00000080U)
#define PWC_FCG2_HRPWM_5 (0x00000100U)
#define PWC_FCG2_HRPWM_6 (0x00000200U)
#define PWC_FCG3_ADC1 (0x00000001U)
#define PWC_FCG3_ADC2 (0x00000002U)
#define PWC_FCG3_ADC3 (0x00000004U)
#define PWC_FCG3_DAC1 (0x00000010U)
#define PWC_FCG3_CMP12 (0x00000100U)
#define PWC_FCG3_CMP3 (0x00000200U)

// Low-voltage detector n: LVDCSRn (control and status, DETF above) and LVDCRn (configuration).
#define PWC_LVDCSR_EN (0x01U)     // detector on
#define PWC_LVDCSR_CMPOE (0x02U)  // detector output to the brake unit
#define PWC_LVDCSR_IRE (0x04U)    // exception request on
#define PWC_LVDCSR_IRS_POS (3U)
#define PWC_LVDCSR_IRS (0x18U)  // exception type: 0 interrupt, 1 non-maskable interrupt, 2 reset
#define PWC_LVDCSR_MON (0x40U)  // live detector output (read only)
#define PWC_LVDCR_LVL (0x07U)   // threshold level
#define PWC_LVDCR_EDG_POS (3U)
#define PWC_LVDCR_EDG (0x18U)    // trigger edge: 0 rising, 1 falling, 2 both
#define PWC_LVDCR_NFDIS (0x20U)  // digital filter off
#define PWC_LVDCR_NFS_POS (6U)
#define PWC_LVDCR_NFS (0xC0U)  // filter clock

// ---------------------------------------------------------------------------------------------------
// Clock unit. Fixed: HCLKS is the log2 of the HCLK divider (HCLK = SYSCLK >> HCLKS); the PLL word
// carries each factor minus 1. OUR OWN CHOICE: layout and positions.
// ---------------------------------------------------------------------------------------------------
struct CM_CMU_TypeDef {
    VARNIX_REG32 SCFGR;     // bus clock dividers, each field log2 of its divider
    VARNIX_REG32 PLLHCFGR;  // PLL configuration word
    VARNIX_REG8 PLLHCR;     // PLL stop
    VARNIX_REG8 XTALCR;     // crystal oscillator stop
    VARNIX_REG8 XTALCFGR;   // crystal drive and mode
    VARNIX_REG8 XTALSTBCR;  // crystal stabilisation time
    VARNIX_REG8 HRCCR;      // internal high-speed oscillator stop
    VARNIX_REG8 OSCSTBSR;   // stable flags (read only)
    VARNIX_REG8 CKSWR;      // system clock source
    VARNIX_REG8 RSVD0;
    VARNIX_REG16 PERICKSEL;  // peripheral (ADC, DAC) clock selection
    VARNIX_REG16 RSVD1;
};
#define CMU_SCFGR_PCLK0S_POS (0U)
#define CMU_SCFGR_PCLK0S (0x00000007U)
#define CMU_SCFGR_PCLK1S_POS (4U)
#define CMU_SCFGR_PCLK1S (0x00000070U)
#define CMU_SCFGR_PCLK2S_POS (8U)
#define CMU_SCFGR_PCLK2S (0x00000700U)
#define CMU_SCFGR_PCLK3S_POS (12U)
#define CMU_SCFGR_PCLK3S (0x00007000U)
#define CMU_SCFGR_PCLK4S_POS (16U)
#define CMU_SCFGR_PCLK4S (0x00070000U)
#define CMU_SCFGR_HCLKS_POS (24U)
#define CMU_SCFGR_HCLKS (0x07000000U)
#define CMU_PLLHCFGR_PLLHM_POS (0U)
#define CMU_PLLHCFGR_PLLHM (0x00000003U)
#define CMU_PLLHCFGR_PLLSRC_POS (7U)
#define CMU_PLLHCFGR_PLLSRC (0x00000080U)
#define CMU_PLLHCFGR_PLLHN_POS (8U)
#define CMU_PLLHCFGR_PLLHN (0x00007F00U)
#define CMU_PLLHCFGR_PLLHR_POS (20U)
#define CMU_PLLHCFGR_PLLHR (0x00F00000U)
#define CMU_PLLHCFGR_PLLHQ_POS (24U)
#define CMU_PLLHCFGR_PLLHQ (0x0F000000U)
#define CMU_PLLHCFGR_PLLHP_POS (28U)
#define CMU_PLLHCFGR_PLLHP (0xF0000000U)
#define CMU_PLLHCR_PLLHOFF (0x01U)
#define CMU_XTALCR_XTALSTP (0x01U)
#define CMU_XTALCFGR_XTALDRV_POS (4U)
#define CMU_XTALCFGR_XTALDRV (0x30U)
#define CMU_XTALCFGR_XTALMS (0x40U)  // 1: external clock input instead of the oscillator
#define CMU_XTALSTBCR_XTALSTB (0x0FU)
#define CMU_OSCSTBSR_HRCSTBF (0x01U)
#define CMU_OSCSTBSR_XTALSTBF (0x08U)
#define CMU_OSCSTBSR_PLLHSTBF (0x20U)
#define CMU_CKSWR_CKSW (0x07U)

// ---------------------------------------------------------------------------------------------------
// Flash controller. OUR OWN CHOICE: layout, positions and the unlock keys (0x0123 then 0x3210).
// ---------------------------------------------------------------------------------------------------
struct CM_EFM_TypeDef {
    VARNIX_REG32 FAPRT;  // register protection: key sequence unlocks, any other write locks
    VARNIX_REG32 FRMC;   // wait cycles, prefetch, caches
    VARNIX_REG32 FSR;    // status
};
#define EFM_FAPRT_KEY1 (0x00000123U)
#define EFM_FAPRT_KEY2 (0x00003210U)
#define EFM_FAPRT_LOCK (0x00001111U)
#define EFM_FRMC_FLWT (0x0000000FU)
#define EFM_FRMC_PREFETE (0x00010000U)
#define EFM_FRMC_DCACHE (0x00020000U)
#define EFM_FRMC_ICACHE (0x00040000U)
#define EFM_FRMC_CRST (0x00080000U)

// ---------------------------------------------------------------------------------------------------
// SRAM controller: only its write protection. OUR OWN CHOICE of layout and keys.
// ---------------------------------------------------------------------------------------------------
struct CM_SRAMC_TypeDef {
    VARNIX_REG32 WTCR;
    VARNIX_REG32 WTPR;  // wait-cycle register protection: 0x3B unlocks, 0x76 locks
    VARNIX_REG32 CKCR;
    VARNIX_REG32 CKPR;  // check register protection: 0x3B unlocks, 0x76 locks
};
#define SRAMC_PR_UNLOCK (0x3BU)
#define SRAMC_PR_LOCK (0x76U)

// ---------------------------------------------------------------------------------------------------
// Event-routing unit (AOS): trigger selections. Fixed: event numbers 100, 200, 212.
// OUR OWN CHOICE: layout; the event number sits in bits 0..8 of a selection register.
// ---------------------------------------------------------------------------------------------------
struct CM_AOS_TypeDef {
    VARNIX_REG32 INTSFTTRG;
    VARNIX_REG32 TMR0_TRGSEL;
    VARNIX_REG32 HRPWM_TRGSEL;
    VARNIX_REG32 ADC1_TRGSEL0;
    VARNIX_REG32 ADC1_TRGSEL1;
    VARNIX_REG32 ADC2_TRGSEL0;
    VARNIX_REG32 ADC2_TRGSEL1;
    VARNIX_REG32 ADC3_TRGSEL0;
    VARNIX_REG32 ADC3_TRGSEL1;
    VARNIX_REG32 COMTRGSEL1;
    VARNIX_REG32 COMTRGSEL2;
};
#define AOS_TRGSEL_TRGSEL (0x000001FFU)
#define EVT_SRC_TMR0_2_CMP_A (100U)
#define EVT_SRC_HRPWM_1_SCMP_A (200U)
#define EVT_SRC_HRPWM_2_SCMP_A (212U)

// ---------------------------------------------------------------------------------------------------
// Comparators 1 to 3. OUR OWN CHOICE: layout and positions.
// ---------------------------------------------------------------------------------------------------
struct CM_CMP_TypeDef {
    VARNIX_REG8 MDR;   // comparator on; CMON = output level (read only)
    VARNIX_REG8 FIR;   // output filter clock, edge detection, interrupt
    VARNIX_REG8 OCR;   // compare output enable, polarity, pin output
    VARNIX_REG8 PMSR;  // input selection: reference (negative) and positive input, one-hot
    VARNIX_REG8 HYSR;  // hysteresis
    VARNIX_REG8 RSVD0[3];
};
#define CMP_MDR_CENB (0x01U)
#define CMP_MDR_CMON (0x80U)
#define CMP_FIR_FCKS (0x07U)  // 0 no filter, n: PCLK / 2^(n-1)
#define CMP_FIR_EDGS (0x30U)  // 0 none, 1 rising, 2 falling, 3 both
#define CMP_FIR_CIEN (0x40U)
#define CMP_OCR_COEN (0x01U)
#define CMP_OCR_COPS (0x02U)   // output inverted
#define CMP_OCR_CPOE (0x04U)   // output on the VCOUT pin
#define CMP_PMSR_RVSL (0x0FU)  // reference: INM1..INM4
#define CMP_PMSR_CVSL (0xF0U)  // positive input: INP1..INP4
#define CMP_HYSR_HYS (0x03U)   // 0 off, 1 10 mV, 2 20 mV, 3 30 mV

// ---------------------------------------------------------------------------------------------------
// Peripheral common: timer synchronous start. Fixed: TMR0U2A bit 2, HRPWMU1 bit 24, HRPWMU2 bit 25.
// ---------------------------------------------------------------------------------------------------
struct CM_PERIC_TypeDef {
    VARNIX_REG32 TMR_SYNENR;  // write 1s: the selected timers start in the same instant
};
#define PERIC_TMR_SYNENR_TMR0U1A (0x00000001U)
#define PERIC_TMR_SYNENR_TMR0U1B (0x00000002U)
#define PERIC_TMR_SYNENR_TMR0U2A (0x00000004U)
#define PERIC_TMR_SYNENR_TMR0U2B (0x00000008U)
#define PERIC_TMR_SYNENR_HRPWMU1 (0x01000000U)
#define PERIC_TMR_SYNENR_HRPWMU2 (0x02000000U)
#define PERIC_TMR_SYNENR_HRPWMU3 (0x04000000U)
#define PERIC_TMR_SYNENR_HRPWMU4 (0x08000000U)
#define PERIC_TMR_SYNENR_HRPWMU5 (0x10000000U)
#define PERIC_TMR_SYNENR_HRPWMU6 (0x20000000U)
#define PERIC_TMR_SYNENR_ALL (0x3F00000FU)

// ---------------------------------------------------------------------------------------------------
// Interrupt controller of the chip: source selection of the shared interrupt numbers 0..15.
// OUR OWN CHOICE: layout and the source numbers.
// ---------------------------------------------------------------------------------------------------
struct CM_INTC_TypeDef {
    VARNIX_REG32 SEL[16];  // interrupt source number routed to interrupt number n
};
#define INTC_SEL_INTSEL (0x000001FFU)
#define INTC_SEL_SRC_EMB_GR0 (0x190U)  // emergency-brake group n: source 0x190 + n
#define INTC_SEL_SRC_EMB_GR1 (0x191U)
#define INTC_SEL_SRC_EMB_GR2 (0x192U)
#define INTC_SEL_SRC_EMB_GR3 (0x193U)

// ---------------------------------------------------------------------------------------------------
// Cortex-M4 core blocks (architectural addresses and layouts).
// ---------------------------------------------------------------------------------------------------
struct CM_NVIC_TypeDef {
    VARNIX_REG32 ISER[8];  // 0x000 set enable
    VARNIX_REG32 RSVD0[24];
    VARNIX_REG32 ICER[8];  // 0x080 clear enable
    VARNIX_REG32 RSVD1[24];
    VARNIX_REG32 ISPR[8];  // 0x100 set pending
    VARNIX_REG32 RSVD2[24];
    VARNIX_REG32 ICPR[8];  // 0x180 clear pending
    VARNIX_REG32 RSVD3[24];
    VARNIX_REG32 IABR[8];  // 0x200 active
    VARNIX_REG32 RSVD4[56];
    VARNIX_REG8 IP[240];  // 0x300 priority, upper 4 bits used
};
#define NVIC_PRIO_BITS (4U)
#define TMR0_2_IRQ_NUMBER (45)  // fixed vector of Timer0 unit 2 (compare match A)

struct CM_SCB_TypeDef {
    VARNIX_REG32 CPUID;  // 0x00
    VARNIX_REG32 ICSR;
    VARNIX_REG32 VTOR;
    VARNIX_REG32 AIRCR;
    VARNIX_REG32 SCR;
    VARNIX_REG32 CCR;
    VARNIX_REG8 SHPR[12];  // 0x18
    VARNIX_REG32 SHCSR;    // 0x24
    VARNIX_REG32 CFSR;
    VARNIX_REG32 HFSR;
    VARNIX_REG32 DFSR;
    VARNIX_REG32 MMFAR;
    VARNIX_REG32 BFAR;
    VARNIX_REG32 AFSR;
    VARNIX_REG32 PFR[2];  // 0x40
    VARNIX_REG32 DFR;
    VARNIX_REG32 ADR;
    VARNIX_REG32 MMFR[4];  // 0x50
    VARNIX_REG32 ISAR[5];  // 0x60
    VARNIX_REG32 RSVD0[5];
    VARNIX_REG32 CPACR;  // 0x88 coprocessor access
};
#define SCB_CPACR_CP10_CP11_FULL (0x00F00000U)

struct CM_FPU_TypeDef {
    VARNIX_REG32 RSVD0;  // 0xE000EF30
    VARNIX_REG32 FPCCR;  // 0xE000EF34
    VARNIX_REG32 FPCAR;
    VARNIX_REG32 FPDSCR;  // default FPSCR of exception contexts
};
#define FPU_FPDSCR_RMODE (0x00C00000U)  // 0: round to nearest
#define FPU_FPDSCR_FZ (0x01000000U)     // flush to zero
#define FPU_FPDSCR_DN (0x02000000U)     // default NaN
#define FPU_FPDSCR_AHP (0x04000000U)

struct CM_DWT_TypeDef {
    VARNIX_REG32 CTRL;    // 0xE0001000
    VARNIX_REG32 CYCCNT;  // core clock cycles
};
#define DWT_CTRL_CYCCNTENA (0x00000001U)

struct CM_COREDEBUG_TypeDef {
    VARNIX_REG32 DHCSR;  // 0xE000EDF0
    VARNIX_REG32 DCRSR;
    VARNIX_REG32 DCRDR;
    VARNIX_REG32 DEMCR;
};
#define COREDEBUG_DEMCR_TRCENA (0x01000000U)

// ---------------------------------------------------------------------------------------------------
// Peripheral instances. OUR OWN CHOICE of base addresses (the core blocks sit at their
// architectural addresses).
// ---------------------------------------------------------------------------------------------------
VARNIX_DECLARE_PERIPH(CM_ADC_TypeDef, ADC1, 0x40040000U)
VARNIX_DECLARE_PERIPH(CM_ADC_TypeDef, ADC2, 0x40040400U)
VARNIX_DECLARE_PERIPH(CM_ADC_TypeDef, ADC3, 0x40040800U)
VARNIX_DECLARE_PERIPH(CM_TMR0_TypeDef, TMR0_1, 0x40024000U)
VARNIX_DECLARE_PERIPH(CM_TMR0_TypeDef, TMR0_2, 0x40024400U)
VARNIX_DECLARE_PERIPH(CM_GPIO_TypeDef, GPIO, 0x40053800U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM1, 0x4003C000U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM2, 0x4003C400U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM3, 0x4003C800U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM4, 0x4003CC00U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM5, 0x4003D000U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_TypeDef, HRPWM6, 0x4003D400U)
VARNIX_DECLARE_PERIPH(CM_HRPWM_COMMON_TypeDef, HRPWM_COMMON, 0x4003DC00U)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB0, 0x40017C00U)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB1, 0x40017C20U)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB2, 0x40017C40U)
VARNIX_DECLARE_PERIPH(CM_EMB_TypeDef, EMB3, 0x40017C60U)
VARNIX_DECLARE_PERIPH(CM_DAC_TypeDef, DAC1, 0x40041000U)
VARNIX_DECLARE_PERIPH(CM_PWC_TypeDef, PWC, 0x40048000U)

VARNIX_DECLARE_PERIPH(CM_CMU_TypeDef, CMU, 0x40054000U)
VARNIX_DECLARE_PERIPH(CM_EFM_TypeDef, EFM, 0x40010400U)
VARNIX_DECLARE_PERIPH(CM_SRAMC_TypeDef, SRAMC, 0x40050800U)
VARNIX_DECLARE_PERIPH(CM_AOS_TypeDef, AOS, 0x40010800U)
VARNIX_DECLARE_PERIPH(CM_CMP_TypeDef, CMP1, 0x4004A000U)
VARNIX_DECLARE_PERIPH(CM_CMP_TypeDef, CMP2, 0x4004A100U)
VARNIX_DECLARE_PERIPH(CM_CMP_TypeDef, CMP3, 0x4004A200U)
VARNIX_DECLARE_PERIPH(CM_PERIC_TypeDef, PERIC, 0x40055400U)
VARNIX_DECLARE_PERIPH(CM_INTC_TypeDef, INTC, 0x40051000U)
VARNIX_DECLARE_PERIPH(CM_NVIC_TypeDef, NVIC, 0xE000E100U)
VARNIX_DECLARE_PERIPH(CM_SCB_TypeDef, SCB, 0xE000ED00U)
VARNIX_DECLARE_PERIPH(CM_FPU_TypeDef, FPU, 0xE000EF30U)
VARNIX_DECLARE_PERIPH(CM_DWT_TypeDef, DWT, 0xE0001000U)
VARNIX_DECLARE_PERIPH(CM_COREDEBUG_TypeDef, COREDEBUG, 0xE000EDF0U)
#define CM_ADC1 VARNIX_PERIPH(CM_ADC_TypeDef, ADC1, 0x40040000U)
#define CM_ADC2 VARNIX_PERIPH(CM_ADC_TypeDef, ADC2, 0x40040400U)
#define CM_ADC3 VARNIX_PERIPH(CM_ADC_TypeDef, ADC3, 0x40040800U)
#define CM_TMR0_1 VARNIX_PERIPH(CM_TMR0_TypeDef, TMR0_1, 0x40024000U)
#define CM_TMR0_2 VARNIX_PERIPH(CM_TMR0_TypeDef, TMR0_2, 0x40024400U)
#define CM_GPIO VARNIX_PERIPH(CM_GPIO_TypeDef, GPIO, 0x40053800U)
#define CM_HRPWM1 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM1, 0x4003C000U)
#define CM_HRPWM2 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM2, 0x4003C400U)
#define CM_HRPWM3 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM3, 0x4003C800U)
#define CM_HRPWM4 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM4, 0x4003CC00U)
#define CM_HRPWM5 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM5, 0x4003D000U)
#define CM_HRPWM6 VARNIX_PERIPH(CM_HRPWM_TypeDef, HRPWM6, 0x4003D400U)
#define CM_HRPWM_COMMON VARNIX_PERIPH(CM_HRPWM_COMMON_TypeDef, HRPWM_COMMON, 0x4003DC00U)
#define CM_EMB0 VARNIX_PERIPH(CM_EMB_TypeDef, EMB0, 0x40017C00U)
#define CM_EMB1 VARNIX_PERIPH(CM_EMB_TypeDef, EMB1, 0x40017C20U)
#define CM_EMB2 VARNIX_PERIPH(CM_EMB_TypeDef, EMB2, 0x40017C40U)
#define CM_EMB3 VARNIX_PERIPH(CM_EMB_TypeDef, EMB3, 0x40017C60U)
#define CM_DAC1 VARNIX_PERIPH(CM_DAC_TypeDef, DAC1, 0x40041000U)
#define CM_PWC VARNIX_PERIPH(CM_PWC_TypeDef, PWC, 0x40048000U)
#define CM_CMU VARNIX_PERIPH(CM_CMU_TypeDef, CMU, 0x40054000U)
#define CM_EFM VARNIX_PERIPH(CM_EFM_TypeDef, EFM, 0x40010400U)
#define CM_SRAMC VARNIX_PERIPH(CM_SRAMC_TypeDef, SRAMC, 0x40050800U)
#define CM_AOS VARNIX_PERIPH(CM_AOS_TypeDef, AOS, 0x40010800U)
#define CM_CMP1 VARNIX_PERIPH(CM_CMP_TypeDef, CMP1, 0x4004A000U)
#define CM_CMP2 VARNIX_PERIPH(CM_CMP_TypeDef, CMP2, 0x4004A100U)
#define CM_CMP3 VARNIX_PERIPH(CM_CMP_TypeDef, CMP3, 0x4004A200U)
#define CM_PERIC VARNIX_PERIPH(CM_PERIC_TypeDef, PERIC, 0x40055400U)
#define CM_INTC VARNIX_PERIPH(CM_INTC_TypeDef, INTC, 0x40051000U)
#define CM_NVIC VARNIX_PERIPH(CM_NVIC_TypeDef, NVIC, 0xE000E100U)
#define CM_SCB VARNIX_PERIPH(CM_SCB_TypeDef, SCB, 0xE000ED00U)
#define CM_FPU VARNIX_PERIPH(CM_FPU_TypeDef, FPU, 0xE000EF30U)
#define CM_DWT VARNIX_PERIPH(CM_DWT_TypeDef, DWT, 0xE0001000U)
#define CM_COREDEBUG VARNIX_PERIPH(CM_COREDEBUG_TypeDef, COREDEBUG, 0xE000EDF0U)
